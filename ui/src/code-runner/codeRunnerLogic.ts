// Pure logic of the script workbench: languages by file name, the running state, the question
// asked before unsaved changes are left, the live output buffer and run durations.
import type { RunStatus, ScriptRun } from './types'

export type EditorLanguage = 'python' | 'r' | 'shell' | 'plain'

/** The text after the last "." lower-cased picks the language; anything else is plain text. */
export function languageForFile(name: string): EditorLanguage {
  const dot = name.lastIndexOf('.')
  const ext = dot < 0 ? '' : name.slice(dot + 1).toLowerCase()
  if (ext === 'py') return 'python'
  if (ext === 'r') return 'r'
  if (ext === 'sh' || ext === 'bash') return 'shell'
  return 'plain'
}

/** The last segment of a path, split at "/" or "\". */
export function fileNameOf(path: string): string {
  const parts = path.split(/[/\\]/)
  return parts[parts.length - 1] ?? path
}

// ---------------------------------------------------------------------------------------------
// Running state. "Esegui" starts it; code_run's reply names the run; the run's first status
// event other than "in_corso" ends it. A fast script may finish before code_run has replied,
// so the final statuses seen while starting are kept and checked against the id when it comes.
// A failed code_run ends it too, with the failure to show.

export type RunPhase =
  | { phase: 'idle'; failure?: string }
  | { phase: 'starting'; finishedMeanwhile: string[] }
  | { phase: 'running'; runId: string }

export type RunPhaseEvent =
  | { type: 'start' }
  | { type: 'started'; runId: string }
  | { type: 'failed'; message: string }
  | { type: 'status'; runId: string; status: RunStatus }

export const IDLE: RunPhase = { phase: 'idle' }

export function nextRunPhase(state: RunPhase, event: RunPhaseEvent): RunPhase {
  switch (event.type) {
    case 'start':
      return state.phase === 'idle' ? { phase: 'starting', finishedMeanwhile: [] } : state
    case 'started':
      if (state.phase !== 'starting') return state
      return state.finishedMeanwhile.includes(event.runId)
        ? IDLE
        : { phase: 'running', runId: event.runId }
    case 'failed':
      return state.phase === 'starting' ? { phase: 'idle', failure: event.message } : state
    case 'status':
      if (event.status === 'in_corso') return state
      if (state.phase === 'starting') {
        return { phase: 'starting', finishedMeanwhile: [...state.finishedMeanwhile, event.runId] }
      }
      if (state.phase === 'running' && state.runId === event.runId) return IDLE
      return state
  }
}

export const isRunning = (state: RunPhase): boolean => state.phase !== 'idle'

/** The run "Interrompi" stops: the one this view started, else the newest of the experiment's
 *  runs still in progress (one started before the overlay was opened), else none. */
export function stoppableRun(state: RunPhase, runs: readonly ScriptRun[]): string | null {
  if (state.phase === 'running') return state.runId
  if (state.phase === 'starting') return null
  return runs.find((r) => r.status === 'in_corso')?.id ?? null
}

// ---------------------------------------------------------------------------------------------
// Leaving a file with unsaved changes (opening another, closing the overlay) asks first.

export type LeaveChoice = 'save' | 'discard' | 'cancel'

/**
 * Whether the user may leave the current file. Without unsaved changes, at once; otherwise the
 * question is asked: "Salva" saves and leaves only once the save succeeded, "Non salvare"
 * leaves, "Annulla" stays.
 */
export async function mayLeave(
  dirty: boolean,
  ask: () => Promise<LeaveChoice>,
  save: () => Promise<boolean>,
): Promise<boolean> {
  if (!dirty) return true
  const choice = await ask()
  if (choice === 'cancel') return false
  if (choice === 'discard') return true
  return save()
}

// ---------------------------------------------------------------------------------------------
// Live output and durations.

/** The live log keeps at most this much text, the end of it. */
export const LIVE_LIMIT = 512 * 1024

export function appendLive(buffer: string, text: string, limit = LIVE_LIMIT): string {
  const joined = buffer + text
  if (joined.length <= limit) return joined
  const cut = joined.indexOf('\n', joined.length - limit)
  return joined.slice(cut < 0 ? joined.length - limit : cut + 1)
}

/** The panel follows the end unless the user scrolled away from it (a few pixels of slack). */
export function isAtEnd(scrollTop: number, clientHeight: number, scrollHeight: number): boolean {
  return scrollHeight - (scrollTop + clientHeight) <= 24
}

/** "0,4 s", "12 s", "3 min 05 s", "1 h 02 min"; empty while the run has no end. */
export function formatDuration(startedAt: string, finishedAt: string | null): string {
  if (!finishedAt) return ''
  const ms = Date.parse(finishedAt) - Date.parse(startedAt)
  if (!Number.isFinite(ms) || ms < 0) return ''
  if (ms < 10_000) return `${(ms / 1000).toFixed(1).replace('.', ',')} s`
  const s = Math.round(ms / 1000)
  const pad = (n: number) => String(n).padStart(2, '0')
  if (s < 60) return `${s} s`
  if (s < 3600) return `${Math.floor(s / 60)} min ${pad(s % 60)} s`
  return `${Math.floor(s / 3600)} h ${pad(Math.floor((s % 3600) / 60))} min`
}

/** The outcome line the back end writes last in a finished run's log, without its marker. */
export function exitLineOf(log: string): string | null {
  const match = /^# esito: (.*)$/m.exec(log.slice(-400))
  return match ? (match[1] ?? null) : null
}

// How a signal ended a script, in words; the number stays for whoever searches for it.
const SIGNAL_WORDS: Record<number, string> = {
  1: 'terminale chiuso',
  2: 'interrotto da tastiera',
  6: 'arresto anomalo del programma',
  9: 'terminato forzatamente',
  11: 'arresto anomalo (accesso non valido alla memoria)',
  13: 'uscita su una pipe chiusa',
  15: 'terminato su richiesta del sistema',
}

/**
 * A finished run's outcome as the user reads it: "interrotto dall'utente" for a stop asked in
 * the view (the outcome line says so; logs of earlier releases said it on the line above),
 * signals in words, exit codes as written.
 * Null while the log has no outcome yet.
 */
export function runOutcome(log: string): string | null {
  const line = exitLineOf(log)
  if (line === null) return null
  if (/^# interrotto dall'utente$/m.test(log.slice(-400))) return "interrotto dall'utente"
  const signal = /^terminato dal segnale (\d+)$/.exec(line)
  if (!signal) return line
  const number = Number(signal[1])
  const words = SIGNAL_WORDS[number]
  return words ? `${words} (segnale ${number})` : line
}

const LOG_TIME = /^(# (?:avviato|terminato): )(\d{4}-\d{2}-\d{2}T[^\s]+)$/gm

/** The log's start and end lines with their UTC times shown in the local zone, seconds kept. */
export function withLocalTimes(log: string): string {
  return log.replace(LOG_TIME, (whole, head: string, stamp: string) => {
    const date = new Date(stamp)
    if (Number.isNaN(date.getTime())) return whole
    const pad = (n: number) => String(n).padStart(2, '0')
    const day = `${pad(date.getDate())}/${pad(date.getMonth() + 1)}/${date.getFullYear()}`
    const time = `${pad(date.getHours())}:${pad(date.getMinutes())}:${pad(date.getSeconds())}`
    return `${head}${day} ${time}`
  })
}
