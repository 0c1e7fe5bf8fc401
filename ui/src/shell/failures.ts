// How failures reach the user. A view with a message area of its own (the onboarding, the
// server wizard) shows a fixed fallback text there for a failed command, and the failure's own
// message only for an Error raised inside the interface. Every other failure goes through
// `reportFailure`: to the developer console, and to a short notice with the failure's text.
import { failureText, settle, type Settled } from './asyncState'
import { useNotices } from './notices'

export const FAILURE_NOTICE_TITLE = 'Operazione non riuscita'

export function failureMessage(failure: unknown, fallback: string): string {
  if (failure instanceof Error && failure.message) return failure.message
  return fallback
}

/** For failures a view already shows in its own message area: the console only. */
export function logFailure(context: string, failure: unknown): void {
  console.error(`nembrel: ${context}`, failure)
}

export type ReportFailure = (context: string, failure: unknown) => void

/** A failed action that no view shows otherwise: the console, and a notice. */
export const reportFailure: ReportFailure = (context, failure) => {
  logFailure(context, failure)
  useNotices().show(FAILURE_NOTICE_TITLE, failureText(failure), 'failure')
}

/**
 * Runs a user's action; if it fails, reports the failure and tells the caller, which then
 * leaves its state as it was (a dialog open with its inputs, a list unchanged).
 */
export function attempt<Value>(
  context: string,
  action: () => Promise<Value>,
  report: ReportFailure = reportFailure,
): Promise<Settled<Value>> {
  return settle(action, (failure) => report(context, failure))
}
