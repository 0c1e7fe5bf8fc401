// How failures reach the user. A view with a message area of its own (the onboarding, the
// server wizard, an upload) shows a fixed fallback text there for a failed command, and the
// failure's own message only for an Error raised inside the interface. Every other failure goes
// through `reportFailure`: to the developer console, and to a short notice with the failure's
// text. What else happens depends on the failure's kind, decided in one place
// (`reactionTo`): a network failure offers "Riprova", invalid input points at its field, a
// record that is gone refreshes the view the action came from.
import type { Ref } from 'vue'
import { settle, track, type AsyncState, type Settled } from './asyncState'
import { failureKind, failureText, type FailureKind } from './commandFailure'
import { useNotices } from './notices'

export const FAILURE_NOTICE_TITLE = 'Operazione non riuscita'
export const RETRY_LABEL = 'Riprova'

export function failureMessage(failure: unknown, fallback: string): string {
  if (failure instanceof Error && failure.message) return failure.message
  return fallback
}

/** For failures a view already shows in its own message area: the console only. */
export function logFailure(context: string, failure: unknown): void {
  console.error(`nembrel: ${context}`, failure)
}

/** What an action can offer when it fails; each is used only for the kind it fits. */
export interface ActionRecovery {
  /** Runs the same action again (the user's "Riprova"). */
  retry?: () => void
  /** Reloads what the view shows (the record the action named is gone). */
  refresh?: () => void
  /** The input field the action's arguments came from. */
  field?: string
}

/** The reaction to one failure; every reaction shows the failure's text. */
export type FailureReaction =
  | { kind: 'retry'; retry: () => void }
  | { kind: 'point-at-field'; field: string }
  | { kind: 'refresh'; refresh: () => void }
  | { kind: 'show' }

/**
 * The one decision of what a failure of `kind` does beyond showing its text, given what the
 * failed action can offer. A reaction the action cannot support falls back to showing the text.
 */
export function reactionTo(kind: FailureKind, offer: ActionRecovery = {}): FailureReaction {
  if (kind === 'network' && offer.retry) return { kind: 'retry', retry: offer.retry }
  if (kind === 'invalid-input' && offer.field) return { kind: 'point-at-field', field: offer.field }
  if (kind === 'not-found' && offer.refresh) return { kind: 'refresh', refresh: offer.refresh }
  return { kind: 'show' }
}

export type ReportFailure = (context: string, failure: unknown, reaction?: FailureReaction) => void

/** Points the user at an input: the field named `field` takes the focus and is marked. */
export type PointAtField = (field: string) => void

const pointAtElement: PointAtField = (field) => {
  if (typeof document === 'undefined') return
  // The newest match: a dialog is drawn after the page beneath it.
  const matches = document.querySelectorAll<HTMLElement>(`[data-field="${CSS.escape(field)}"]`)
  const input = matches[matches.length - 1]
  if (!input) return
  input.setAttribute('aria-invalid', 'true')
  input.addEventListener('input', () => input.removeAttribute('aria-invalid'), { once: true })
  input.focus()
}

/** A reporter that shows notices in `notices` and points at fields with `point`. */
export function createReporter(point: PointAtField = pointAtElement): ReportFailure {
  return (context, failure, reaction = { kind: 'show' }) => {
    logFailure(context, failure)
    const text = failureText(failure)
    const notices = useNotices()
    switch (reaction.kind) {
      case 'retry':
        notices.show(FAILURE_NOTICE_TITLE, text, 'failure', {
          label: RETRY_LABEL,
          run: reaction.retry,
        })
        return
      case 'point-at-field':
        notices.show(FAILURE_NOTICE_TITLE, text, 'failure')
        point(reaction.field)
        return
      case 'refresh':
        notices.show(FAILURE_NOTICE_TITLE, text, 'failure')
        reaction.refresh()
        return
      case 'show':
        notices.show(FAILURE_NOTICE_TITLE, text, 'failure')
    }
  }
}

/** A failed action that no view shows otherwise: the console, and a notice. */
export const reportFailure: ReportFailure = createReporter()

/** Reports `failure` with the reaction its kind calls for, given what the action offers. */
export function reportWith(
  report: ReportFailure,
  context: string,
  failure: unknown,
  recovery: ActionRecovery = {},
): void {
  const reaction = reactionTo(failureKind(failure), recovery)
  // A failure shown plainly is reported as (context, failure) alone.
  if (reaction.kind === 'show') report(context, failure)
  else report(context, failure, reaction)
}

/**
 * The action helper every store uses. Runs a user's action; if it fails, reports the failure
 * with the reaction its kind calls for and tells the caller, which then leaves its state as it
 * was (a dialog open with its inputs, a list unchanged). With `state`, the request's
 * AsyncState follows it (see `track`). `recovery.retry` is the store's own action again (so
 * that its answer lands where the first one would have): an action that offers none gets no
 * "Riprova".
 */
export function attempt<Value>(
  context: string,
  action: () => Promise<Value>,
  report: ReportFailure = reportFailure,
  recovery: ActionRecovery & { state?: Ref<AsyncState> } = {},
): Promise<Settled<Value>> {
  const onFailure = (failure: unknown) => reportWith(report, context, failure, recovery)
  return recovery.state ? track(recovery.state, action, onFailure) : settle(action, onFailure)
}
