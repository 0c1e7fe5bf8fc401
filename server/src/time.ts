// Timestamps are UTC RFC 3339 text with the offset written +00:00 and milliseconds, the same
// form the desktop application uses, so "newest first" is plain text order on both sides.
export function timestamp(date: Date): string {
  return date.toISOString().replace(/Z$/, '+00:00');
}

export function now(): string {
  return timestamp(new Date());
}
