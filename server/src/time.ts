// Timestamps are UTC RFC 3339 text with the offset written +00:00 and milliseconds, the same
// form the desktop application uses, so "newest first" is plain text order on both sides.
export function now(): string {
  return new Date().toISOString().replace(/Z$/, '+00:00');
}
