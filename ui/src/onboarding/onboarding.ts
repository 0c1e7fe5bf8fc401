// The first-start choice: work locally, or sign in to / register on a lab's server.
import { ref } from 'vue'
import { failureMessage, logFailure } from '../shell/failures'
import type { Connection, LoginInput, RegisterInput } from '../shell/types'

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
  const connecting = ref(false)
  const connectionError = ref('')

  // Local work and a successful connection end the same way.
  function enterWorkspace(): void {
    deps.completeOnboarding()
    deps.openWorkspace()
  }

  async function connect(): Promise<void> {
    if (connecting.value) return
    const mode = serverMode.value
    const input = connectionInput({
      mode,
      address: serverAddress.value,
      username: username.value,
      password: password.value,
      displayName: displayName.value,
    })
    if (!input) return
    connecting.value = true
    connectionError.value = ''
    try {
      await (mode === 'login' ? deps.login(input) : deps.register(input))
      enterWorkspace()
    } catch (failure) {
      logFailure('server connection', failure)
      connectionError.value = failureMessage(failure, CONNECTION_FALLBACK)
      step.value = 'server-error'
    } finally {
      connecting.value = false
    }
  }

  return {
    step,
    serverMode,
    serverAddress,
    username,
    password,
    displayName,
    connecting,
    connectionError,
    startLocal: enterWorkspace,
    connect,
    showServerForm: () => (step.value = 'server-form'),
    backToChoice: () => (step.value = 'choice'),
  }
}
