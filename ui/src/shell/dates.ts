// Timestamps are shown in the local time zone with English month abbreviations, in one of two
// fixed patterns. Built by hand rather than with Intl so the output never depends on the
// locale of the machine ("5 Mar 2024, 14:07").

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec']

const pad2 = (n: number) => String(n).padStart(2, '0')

function parts(
  timestamp: string,
): { day: string; month: string; year: string; time: string; seconds: string } | null {
  const date = new Date(timestamp)
  if (Number.isNaN(date.getTime())) return null
  return {
    day: String(date.getDate()),
    month: MONTHS[date.getMonth()] ?? '',
    year: String(date.getFullYear()),
    time: `${pad2(date.getHours())}:${pad2(date.getMinutes())}`,
    seconds: pad2(date.getSeconds()),
  }
}

/** "d MMM y, HH:mm": notes and dataset versions. An unreadable value is shown as given. */
export function formatDateTime(timestamp: string): string {
  const p = parts(timestamp)
  return p ? `${p.day} ${p.month} ${p.year}, ${p.time}` : timestamp
}

/** "d MMM, HH:mm": activity items and code runs. */
export function formatShortDateTime(timestamp: string): string {
  const p = parts(timestamp)
  return p ? `${p.day} ${p.month}, ${p.time}` : timestamp
}

/** "d MMM y, HH:mm:ss": where two moments of the same minute must be told apart (note history). */
export function formatDateTimeSeconds(timestamp: string): string {
  const p = parts(timestamp)
  return p ? `${p.day} ${p.month} ${p.year}, ${p.time}:${p.seconds}` : timestamp
}
