// Starting a collaboration server on this computer: choose a data folder, choose a port, start,
// then show the administrator credentials to share (only on the folder's first start).
import { computed, ref } from 'vue'
import { attempt, logFailure, type ReportFailure } from '../shell/failures'
import { failureReason } from './failureReason'
import type { ServerCredentials, ServerStartResult, StartInput } from './types'

export type WizardStep = 'folder' | 'port' | 'starting' | 'summary' | 'error'

// The steps that may be left with "Indietro": every one before a server runs. While it starts
// the wizard waits for the answer; once it runs, "Fatto" ends the wizard.
const LEAVABLE: ReadonlySet<WizardStep> = new Set(['folder', 'port', 'error'])

export const DEFAULT_PORT = 8420
export const START_FALLBACK = 'Errore sconosciuto'
export const CREDENTIALS_FILE_NAME = 'nembrel-credenziali-server.txt'
export const COPIED_FOR_MS = 2000

/** The text copied or exported for the group; the address placeholder is written literally. */
export function credentialsSummary(credentials: ServerCredentials, port: number): string {
  return [
    'nembrel — credenziali server condiviso',
    '',
    `Indirizzo del server: <indirizzo-di-questo-computer>:${port}`,
    `Nome utente: ${credentials.username}`,
    `Password: ${credentials.password}`,
    '',
    'Condividi queste informazioni con i membri del tuo gruppo di ricerca.',
    'Ognuno potrà collegarsi da nembrel scegliendo "Connettiti a un progetto condiviso".',
  ].join('\n')
}

export interface WizardDeps {
  pickFolder(): Promise<string | null>
  start(input: StartInput): Promise<ServerStartResult>
  copyText(text: string): Promise<void>
  downloadText(fileName: string, text: string): void
  finish(): void
  /** Back to where the wizard was opened from; nothing was started, so nothing is stopped. */
  leave(): void
  schedule?: (run: () => void, ms: number) => unknown
  cancelScheduled?: (handle: unknown) => void
  report?: ReportFailure
}

export function useServerWizard(deps: WizardDeps) {
  const schedule = deps.schedule ?? ((run, ms) => setTimeout(run, ms))
  const cancelScheduled =
    deps.cancelScheduled ?? ((handle) => clearTimeout(handle as ReturnType<typeof setTimeout>))
  const step = ref<WizardStep>('folder')
  const dataDir = ref('')
  const port = ref(DEFAULT_PORT)
  const errorMessage = ref('')
  const credentials = ref<ServerCredentials | null>(null)
  const copied = ref(false)
  let copiedTimer: unknown = null

  // Only the server start has a message area of its own here; other failures are reported.
  async function chooseFolder(): Promise<void> {
    const outcome = await attempt('folder choice', deps.pickFolder, deps.report)
    if (outcome.status === 'loaded' && outcome.value) {
      dataDir.value = outcome.value
      step.value = 'port'
    }
  }

  /** The port field reports what was typed; a field that holds no number keeps the last port. */
  function setPort(value: number): void {
    if (!Number.isNaN(value)) port.value = value
  }

  async function startServer(): Promise<void> {
    step.value = 'starting'
    try {
      const result = await deps.start({ dataDir: dataDir.value, port: port.value })
      credentials.value = result?.credentials ?? null
      step.value = 'summary'
    } catch (failure) {
      logFailure('server start', failure)
      errorMessage.value = failureReason(failure, START_FALLBACK)
      step.value = 'error'
    }
  }

  const canLeave = computed(() => LEAVABLE.has(step.value))
  function leave(): void {
    if (canLeave.value) deps.leave()
  }

  const summary = () => (credentials.value ? credentialsSummary(credentials.value, port.value) : '')

  async function copy(): Promise<void> {
    if (!credentials.value) return
    const text = summary()
    const outcome = await attempt('clipboard', () => deps.copyText(text), deps.report)
    if (outcome.status === 'failed') return
    copied.value = true
    if (copiedTimer !== null) cancelScheduled(copiedTimer)
    copiedTimer = schedule(() => {
      copied.value = false
      copiedTimer = null
    }, COPIED_FOR_MS)
  }

  function exportText(): void {
    if (credentials.value) deps.downloadText(CREDENTIALS_FILE_NAME, summary())
  }

  return {
    step,
    dataDir,
    port,
    errorMessage,
    credentials,
    copied,
    chooseFolder,
    setPort,
    startServer,
    retry: () => (step.value = 'port'),
    canLeave,
    leave,
    copy,
    exportText,
    done: () => deps.finish(),
    dispose: () => {
      if (copiedTimer !== null) cancelScheduled(copiedTimer)
    },
  }
}
