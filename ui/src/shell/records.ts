// Building argument records from form fields: texts are sent trimmed, and an optional text
// that is empty after trimming is left out of the record altogether.

/** Trimmed text, or undefined when nothing is left. */
export function optionalText(value: string | null | undefined): string | undefined {
  const trimmed = (value ?? '').trim()
  return trimmed === '' ? undefined : trimmed
}

/** Trimmed text, or null when a required field is blank (the action then does nothing). */
export function requiredText(value: string | null | undefined): string | null {
  const trimmed = (value ?? '').trim()
  return trimmed === '' ? null : trimmed
}
