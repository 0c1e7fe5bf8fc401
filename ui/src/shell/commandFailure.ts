// A command's failure as the page receives it: the back end's text, shown as it is, and its
// kind, which the page reacts to (a network failure can be retried, bad input belongs to a
// field, a record that is gone calls for a fresh view). It is deliberately not an Error: a view
// tells a command's failure from one raised inside the interface itself by that.

/** The kinds the back end names in a failed reply's `kind`. */
export const FAILURE_KINDS = [
  'not-found',
  'invalid-input',
  'store',
  'file',
  'network',
  'credentials',
  'process',
  'internal',
] as const

export type FailureKind = (typeof FAILURE_KINDS)[number]

export const isFailureKind = (value: unknown): value is FailureKind =>
  typeof value === 'string' && (FAILURE_KINDS as readonly string[]).includes(value)

export class CommandFailure {
  constructor(
    readonly kind: FailureKind,
    readonly text: string,
  ) {}

  /** The text, so a failure written into a message or a log reads as the back end wrote it. */
  toString(): string {
    return this.text
  }
}

/** Shown when a failure carries no words at all. */
export const UNKNOWN_FAILURE_TEXT = 'errore sconosciuto'

/**
 * The text of any failure: a command's failure (or the plain string an older path rejects
 * with) as written; an Error raised in the interface by its message; anything else as JSON.
 */
export function failureText(failure: unknown): string {
  if (failure instanceof CommandFailure) return failure.text
  if (typeof failure === 'string') return failure
  if (failure instanceof Error) return failure.message
  if (failure === undefined || failure === null) return ''
  try {
    return JSON.stringify(failure)
  } catch {
    return String(failure)
  }
}

/**
 * The kind of any failure. A failure that names none (a plain text from an older back end, an
 * Error of the interface) is shown as it is, the reaction every kind without a special one gets.
 */
export function failureKind(failure: unknown): FailureKind {
  return failure instanceof CommandFailure ? failure.kind : 'internal'
}

/**
 * The failure a reply `{ok: false, error, kind}` stands for. A reply without a known kind comes
 * from a back end older than kinds; its text is kept.
 */
export function replyFailure(error: unknown, kind: unknown): CommandFailure {
  const text = failureText(error) || UNKNOWN_FAILURE_TEXT
  return new CommandFailure(isFailureKind(kind) ? kind : 'internal', text)
}

/**
 * A request that got no reply of the back end's: the host unreachable, the connection cut, a
 * time-out, or an answer that is not a reply (a proxy's or the host's own HTTP refusal with a
 * 5xx or 408/429 status). All of them may pass on a second try. Other HTTP refusals (the launch
 * token refused, a route the host does not know) would not, and are shown as they are.
 */
export function transportFailure(cause: unknown, status?: number): CommandFailure {
  if (status === undefined) {
    return new CommandFailure('network', failureText(cause) || UNKNOWN_FAILURE_TEXT)
  }
  const passing = status >= 500 || status === 408 || status === 429 || status === 0
  return new CommandFailure(passing ? 'network' : 'internal', `HTTP ${status}`)
}
