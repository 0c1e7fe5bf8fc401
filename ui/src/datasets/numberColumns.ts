// Numbers in delimited files. A column whose every filled cell is a plain decimal number
// ("0.25", "-3", "1e-6") becomes numbers, as spreadsheet and Parquet columns already are, so the
// table shows them in Italian form and charts read them as values. A column stays text when one
// cell is anything else, and also when a cell is a number only by accident: a code with leading
// zeros ("007", a postcode) or more digits than a number keeps exactly (a barcode).
import type { Cell } from './types'

const PLAIN_NUMBER = /^[+-]?(?:\d+(?:\.\d*)?|\.\d+)(?:[eE][+-]?\d+)?$/
const LEADING_ZERO = /^[+-]?0\d/
// A double keeps every integer of up to 15 significant digits exactly.
const MAX_DIGITS = 15

const isBlank = (cell: Cell) => cell === undefined || cell === null || (typeof cell === 'string' && cell.trim() === '')

/** The number a cell's text stands for, or null when the text is not one to read as a number. */
export function plainNumber(text: string): number | null {
  const value = text.trim()
  if (!PLAIN_NUMBER.test(value) || LEADING_ZERO.test(value)) return null
  const mantissa = value.replace(/[eE].*$/, '').replace(/[^\d]/g, '').replace(/^0+/, '')
  if (mantissa.length > MAX_DIGITS) return null
  const number = Number(value)
  return Number.isFinite(number) ? number : null
}

function isNumberColumn(rows: readonly Cell[][], column: number): boolean {
  let filled = false
  for (const row of rows) {
    const cell = row[column]
    if (isBlank(cell)) continue
    if (typeof cell !== 'string' || plainNumber(cell) === null) return false
    filled = true
  }
  return filled
}

/**
 * Rewrites, in place, every cell of the number columns of a delimited file's rows to its number
 * (a blank cell to null, as a spreadsheet's empty cell), and returns the positions of those
 * columns. `skip` holds columns already settled (dates); the header is not among `rows`.
 */
export function keepNumberColumns(columnCount: number, rows: Cell[][], skip: readonly number[] = []): number[] {
  const width = rows.reduce((w, row) => Math.max(w, row.length), columnCount)
  const numberColumns: number[] = []
  for (let c = 0; c < width; c++) if (!skip.includes(c) && isNumberColumn(rows, c)) numberColumns.push(c)
  if (numberColumns.length === 0) return numberColumns
  for (const row of rows) {
    for (const c of numberColumns) {
      if (c >= row.length) continue
      const cell = row[c]
      row[c] = isBlank(cell) ? null : plainNumber(cell as string)
    }
  }
  return numberColumns
}
