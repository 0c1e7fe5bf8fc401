// Columns of dates. The dataset readers keep dates as ISO 8601 texts ("2024-03-05",
// "2024-03-05T14:30:00", with or without a zone); a chart puts such a column on a time axis
// instead of reading "2024-03-05" as the number 2024.
import type { Cell } from '../datasets/types'

const ISO = /^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d{1,9}))?)?(Z|[+-]\d{2}(?::?\d{2})?)?)?$/

/** The instant an ISO 8601 date or date-time text names, in milliseconds, or null. A text
 *  without a zone is local time (a date alone is local midnight), as the person who wrote it
 *  meant; impossible dates such as 2024-02-30 are not dates. */
export function isoDateMs(value: Cell): number | null {
  if (typeof value !== 'string') return null
  const m = ISO.exec(value.trim())
  if (!m) return null
  const [, y, mo, d, h = '0', mi = '0', s = '0', frac = '', zone] = m
  const year = Number(y)
  const month = Number(mo) - 1
  const day = Number(d)
  const hour = Number(h)
  const minute = Number(mi)
  const second = Number(s)
  const ms = Math.floor(Number(`0.${frac || '0'}`) * 1000)
  if (month > 11 || day < 1 || hour > 23 || minute > 59 || second > 59) return null
  const local = new Date(year, month, day, hour, minute, second, ms)
  if (local.getFullYear() !== year || local.getMonth() !== month || local.getDate() !== day) return null
  if (!zone) return local.getTime()
  let offsetMinutes = 0
  if (zone !== 'Z') {
    const sign = zone.startsWith('-') ? -1 : 1
    const digits = zone.slice(1).replace(':', '')
    offsetMinutes = sign * (Number(digits.slice(0, 2)) * 60 + Number(digits.slice(2) || '0'))
  }
  return Date.UTC(year, month, day, hour, minute, second, ms) - offsetMinutes * 60_000
}

/** True when the column holds at least one date and nothing but dates and empty cells. */
export function isDateColumn(rows: Cell[][], index: number): boolean {
  if (index < 0) return false
  let seen = false
  for (const row of rows) {
    const cell = row[index]
    if (cell === undefined || cell === null || cell === '') continue
    if (isoDateMs(cell) === null) return false
    seen = true
  }
  return seen
}
