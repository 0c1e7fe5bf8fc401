// The first-start choice: work locally, or sign in to / register on a lab's server.
import { computed, ref } from 'vue'
import type { Connection, LoginInput, RegisterInput } from '../remote/types'
import { failed, idle, loaded, loading, type AsyncState } from '../shell/asyncState'
import { logFailure } from '../shell/failures'
import { failureReason } from './failureReason'

export type OnboardingStep = 'choice' | 'server-form' | 'server-error'
export type ServerMode = 'login' | 'register'

export const CONNECTION_FALLBACK = 'Impossibile collegarsi al server.'

/** An address typed without a scheme is taken as plain HTTP; http:// and https:// stay as typed. */
export function serverUrl(address: string): string {
  // A host name may itself begin with "http" (httpsrv.lab), so the whole scheme is matched.
  return /^https?:\/\//i.test(address) ? address : `http://${address}`
}

export interface ServerForm {
  mode: ServerMode
  address: string
  username: string
  password: string
  displayName: string
}

/**
 * The record for login or register, or null when the form is not complete: the address and the
 * user name must be non-blank; the password only non-empty, and it is sent exactly as typed.
 */
export function connectionInput(form: ServerForm): LoginInput | RegisterInput | null {
  const address = form.address.trim()
  const username = form.username.trim()
  if (!address || !username || form.password === '') return null
  const input: LoginInput = { name: address, url: serverUrl(address), username, password: form.password }
  if (form.mode === 'login') return input
  const displayName = form.displayName.trim()
  return displayName ? { ...input, displayName } : input
}

export interface OnboardingDeps {
  login(input: LoginInput): Promise<Connection>
  register(input: RegisterInput): Promise<Connection>
  completeOnboarding(): void
  openWorkspace(): void
}

export function useOnboarding(deps: OnboardingDeps) {
  const step = ref<OnboardingStep>('choice')
  const serverMode = ref<ServerMode>('login')
  const serverAddress = ref('')
  const username = ref('')
  const password = ref('')
  const displayName = ref('')
  // The sign-in on its way or last finished; a failure holds the text this view shows for it.
  const connection = ref<AsyncState>(idle())
  const connecting = computed(() => connection.value.status === 'loading')
  const connectionError = computed(() =>
    connection.value.status === 'failed' ? connection.value.failure : '',
  )

  // Local work and a successful connection end the same way.
  function enterWorkspace(): void {
    deps.completeOnboarding()
    deps.openWorkspace()
  }

  async function connect(): Promise<void> {
    if (connection.value.status === 'loading') return
    const mode = serverMode.value
    const input = connectionInput({
      mode,
      address: serverAddress.value,
      username: username.value,
      password: password.value,
      displayName: displayName.value,
    })
    if (!input) return
    connection.value = loading()
    try {
      await (mode === 'login' ? deps.login(input) : deps.register(input))
      connection.value = loaded()
      enterWorkspace()
    } catch (failure) {
      // This view has its own message area: the failure is shown there, not as a notice.
      logFailure('server connection', failure)
      connection.value = failed(failureReason(failure, CONNECTION_FALLBACK))
      step.value = 'server-error'
    }
  }

  return {
    step,
    serverMode,
    serverAddress,
    username,
    password,
    displayName,
    connection,
    connecting,
    connectionError,
    startLocal: enterWorkspace,
    connect,
    showServerForm: () => (step.value = 'server-form'),
    backToChoice: () => (step.value = 'choice'),
  }
}
