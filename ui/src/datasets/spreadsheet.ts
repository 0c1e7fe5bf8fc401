// Excel reading (.xlsx, .xls): one worksheet's used range, raw cell values. Numbers stay
// numbers, text stays text, booleans stay booleans; a cell with a date or time format becomes
// its ISO 8601 text (the format, not a guess, says it is a date); empty and error cells are
// absent. A workbook of several sheets is read once and the sheet is picked afterwards, so the
// choice costs no second reading. Loaded only when such a file is chosen.
import { read, utils, type CellObject, type WorkBook, type WorkSheet } from '@e965/xlsx'
import { spreadsheetDateText } from './dates'
import { cellText, type ParsedTable } from './table'
import type { Cell } from './types'

/** A sheet a user may choose: its name and how many data rows (below the header) it holds. */
export interface SheetInfo {
  name: string
  rows: number
}

export function readWorkbook(data: ArrayBuffer | Uint8Array): WorkBook {
  // cellNF keeps each cell's number format: it is what tells a date from a number.
  return read(data, { type: 'array', cellDates: false, cellNF: true, dense: false })
}

function rawValue(cell: CellObject | undefined, date1904: boolean): Cell {
  if (!cell) return undefined
  switch (cell.t) {
    case 'n': {
      const format = typeof cell.z === 'string' ? cell.z : ''
      const date = format ? spreadsheetDateText(cell.v as number, format, date1904) : null
      return date ?? cell.v
    }
    case 's':
    case 'b':
      return cell.v
    case 'd':
      // Only reached if a reader hands back a date object: its ISO text, as for a serial.
      return cell.v instanceof Date ? cell.v.toISOString().slice(0, 19) : cell.v
    default:
      return undefined // 'z' (stub) and 'e' (error)
  }
}

function usedRows(sheet: WorkSheet | undefined): number {
  const ref = sheet?.['!ref']
  if (!ref) return 0
  const range = utils.decode_range(ref)
  return range.e.r - range.s.r + 1
}

/**
 * The sheets worth offering, in the workbook's order: those shown in Excel (hidden ones are
 * usually lookup tables) that hold anything. All sheets when none qualifies.
 */
export function sheetChoices(book: WorkBook): SheetInfo[] {
  const all = book.SheetNames.map((name, i) => ({
    name,
    rows: Math.max(0, usedRows(book.Sheets[name]) - 1),
    hidden: Boolean(book.Workbook?.Sheets?.[i]?.Hidden),
    filled: usedRows(book.Sheets[name]) > 0,
  }))
  const offered = all.filter((s) => s.filled && !s.hidden)
  return (offered.length ? offered : all).map(({ name, rows }) => ({ name, rows }))
}

/** The named sheet (the first when no name is given) as columns and rows. */
export function sheetTable(book: WorkBook, name?: string): ParsedTable {
  const chosen = name ?? book.SheetNames[0]
  const sheet = chosen === undefined ? undefined : book.Sheets[chosen]
  const ref = sheet?.['!ref']
  if (!sheet || !ref) return { columns: [], rows: [] }
  const date1904 = Boolean(book.Workbook?.WBProps?.date1904)
  const range = utils.decode_range(ref)
  const all: Cell[][] = []
  for (let r = range.s.r; r <= range.e.r; r++) {
    const row: Cell[] = []
    let last = -1
    for (let c = range.s.c; c <= range.e.c; c++) {
      const value = rawValue(sheet[utils.encode_cell({ r, c })] as CellObject | undefined, date1904)
      row.push(value)
      if (value !== undefined) last = c - range.s.c
    }
    // A row ends at its last present value; a blank row is an empty row.
    row.length = last + 1
    all.push(row)
  }
  if (all.length === 0) return { columns: [], rows: [] }
  const [head, ...rows] = all
  return { columns: (head ?? []).map((v) => cellText(v)), rows }
}

export function parseSpreadsheet(data: ArrayBuffer | Uint8Array, sheet?: string): ParsedTable {
  return sheetTable(readWorkbook(data), sheet)
}
