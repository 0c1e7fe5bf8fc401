// Dates in data files. A column of a delimited file whose every filled cell is a date or a
// date-time (ISO 8601, or the Italian day/month/year form) is kept as ISO 8601 text, so that a
// chart can put it on a time axis and nothing reads "2024-03-01" as the number 2024. A column
// with one cell that is not a valid date stays as it was: an impossible date (31/02/2024) or an
// American month/day order (02/13/2024) is never guessed at. Spreadsheet cells carry their own
// date format, and their serial day numbers become the same ISO text.
import type { Cell } from './types'

const ISO_DATE = /^(\d{4})-(\d{2})-(\d{2})$/
const ISO_DATE_TIME =
  /^(\d{4})-(\d{2})-(\d{2})[T ](\d{2}):(\d{2})(?::(\d{2})(\.\d{1,9})?)?(Z|[+-]\d{2}:?\d{2})?$/
// Day first, as Italian files write it; hours and minutes optional, seconds optional with them.
const DAY_FIRST = /^(\d{1,2})\/(\d{1,2})\/(\d{4})(?:[ T](\d{1,2}):(\d{2})(?::(\d{2}))?)?$/

const pad = (n: number, width = 2) => String(n).padStart(width, '0')

function validDay(y: number, m: number, d: number): boolean {
  if (m < 1 || m > 12 || d < 1) return false
  return d <= new Date(Date.UTC(y, m, 0)).getUTCDate()
}

function validTime(h: number, min: number, s: number): boolean {
  return h <= 23 && min <= 59 && s <= 59
}

const num = (text: string | undefined) => (text === undefined ? 0 : Number(text))

/**
 * The ISO 8601 form of a text that is a date or a date-time, or null. "2024-03-01" and
 * "01/03/2024" give "2024-03-01"; "01/03/2024 14:05" gives "2024-03-01T14:05"; an ISO date-time
 * keeps its seconds, fraction and offset, with "T" between date and time.
 */
export function isoDateText(text: string): string | null {
  const value = text.trim()
  // Most cells of most files are not dates: one look at the shape settles them.
  if (value.length < 8 || value.length > 40) return null
  let m = ISO_DATE.exec(value)
  if (m) return validDay(num(m[1]), num(m[2]), num(m[3])) ? value : null
  m = ISO_DATE_TIME.exec(value)
  if (m) {
    const ok = validDay(num(m[1]), num(m[2]), num(m[3])) && validTime(num(m[4]), num(m[5]), num(m[6]))
    return ok && validOffset(m[8]) ? `${value.slice(0, 10)}T${value.slice(11)}` : null
  }
  m = DAY_FIRST.exec(value)
  if (!m) return null
  const [d, mo, y] = [num(m[1]), num(m[2]), num(m[3])]
  if (!validDay(y, mo, d)) return null
  const date = `${pad(y, 4)}-${pad(mo)}-${pad(d)}`
  if (m[4] === undefined) return date
  const [h, min, s] = [num(m[4]), num(m[5]), num(m[6])]
  if (!validTime(h, min, s)) return null
  return `${date}T${pad(h)}:${pad(min)}${m[6] === undefined ? '' : `:${pad(s)}`}`
}

function validOffset(offset: string | undefined): boolean {
  if (offset === undefined || offset === 'Z') return true
  const digits = offset.replace(':', '')
  return Number(digits.slice(1, 3)) <= 23 && Number(digits.slice(3, 5)) <= 59
}

const isBlank = (cell: Cell) => cell === undefined || cell === null || (typeof cell === 'string' && cell.trim() === '')

/** Whether column `c` holds at least one date and nothing but dates and blanks. */
function isDateColumn(rows: Cell[][], c: number): boolean {
  let seen = false
  for (const row of rows) {
    const cell = row[c]
    if (isBlank(cell)) continue
    if (typeof cell !== 'string' || isoDateText(cell) === null) return false
    seen = true
  }
  return seen
}

/**
 * Rewrites, in place, every cell of the date columns of a delimited file's rows to its ISO
 * form, and returns the positions of those columns. Blank cells stay as they are; the header
 * is not among `rows`.
 */
export function keepDateColumns(columnCount: number, rows: Cell[][]): number[] {
  const width = rows.reduce((w, row) => Math.max(w, row.length), columnCount)
  const dateColumns: number[] = []
  for (let c = 0; c < width; c++) if (isDateColumn(rows, c)) dateColumns.push(c)
  if (dateColumns.length === 0) return dateColumns
  for (const row of rows) {
    for (const c of dateColumns) {
      const cell = row[c]
      if (typeof cell === 'string' && !isBlank(cell)) row[c] = isoDateText(cell)
    }
  }
  return dateColumns
}

/** A spreadsheet number format's date and time parts, quoted texts and [..] codes left out. */
function formatParts(format: string): { date: boolean; time: boolean } {
  const bare = format.replace(/"[^"]*"|\\.|\[[^\]]*\]|_.|\*./g, '')
  return { date: /[dy]/i.test(bare) || /m{3,}/i.test(bare), time: /[hs]/i.test(bare) }
}

const MS_PER_DAY = 86_400_000
// Day 0 of the two spreadsheet calendars, as a UTC time. The 1900 calendar counts a 29 February
// 1900 that never was, so day 60 onwards are one day late against a plain count from 30/12/1899;
// days before it (January and February 1900) are one day early from that date.
const EPOCH_1900 = Date.UTC(1899, 11, 30)
const EPOCH_1904 = Date.UTC(1904, 0, 1)

/**
 * The ISO 8601 text of a spreadsheet date cell (its serial day number and number format), or
 * null when the format is not a date or time format or the number is out of the calendar.
 * Dates give "2024-03-01", date-times "2024-03-01T14:05:00", times of day "14:05:00".
 */
export function spreadsheetDateText(serial: number, format: string, date1904 = false): string | null {
  if (!Number.isFinite(serial) || serial < 0) return null
  const parts = formatParts(format)
  if (!parts.date && !parts.time) return null
  const days = Math.floor(serial)
  let seconds = Math.round((serial - days) * 86400)
  let wholeDays = days
  if (seconds >= 86400) {
    seconds -= 86400
    wholeDays += 1
  }
  const time = `${pad(Math.floor(seconds / 3600))}:${pad(Math.floor(seconds / 60) % 60)}:${pad(seconds % 60)}`
  if (!parts.date || (days === 0 && !date1904)) return days === 0 && parts.time ? time : null
  let epoch = EPOCH_1904
  if (!date1904) {
    // Day 60 is the 29 February 1900 that never was: no real date to give it.
    if (wholeDays === 60) return null
    epoch = wholeDays < 60 ? EPOCH_1900 + MS_PER_DAY : EPOCH_1900
  }
  const when = new Date(epoch + wholeDays * MS_PER_DAY)
  const y = when.getUTCFullYear()
  if (y > 9999) return null
  const date = `${pad(y, 4)}-${pad(when.getUTCMonth() + 1)}-${pad(when.getUTCDate())}`
  return parts.time || seconds !== 0 ? `${date}T${time}` : date
}
