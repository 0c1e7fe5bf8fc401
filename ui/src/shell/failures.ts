// How views turn a failure into words. A command fails with the back end's plain text, which
// views never show (each has a fixed fallback instead); a failure raised inside the interface
// itself is an Error whose message is meant for the user.

export function failureMessage(failure: unknown, fallback: string): string {
  if (failure instanceof Error && failure.message) return failure.message
  return fallback
}

/** Everything else only goes to the developer console. */
export function logFailure(context: string, failure: unknown): void {
  console.error(`nembrel: ${context}`, failure)
}
