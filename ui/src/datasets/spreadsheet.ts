// Excel reading (.xlsx, .xls): the first worksheet's used range, raw cell values. Numbers stay
// numbers, text stays text, booleans stay booleans, dates are their serial day numbers; empty
// and error cells are absent. Loaded only when such a file is chosen.
import { read, utils, type CellObject } from '@e965/xlsx'
import { cellText, type ParsedTable } from './table'
import type { Cell } from './types'

function rawValue(cell: CellObject | undefined): Cell {
  if (!cell) return undefined
  switch (cell.t) {
    case 'n':
    case 's':
    case 'b':
      return cell.v
    case 'd':
      // Only reached if a reader hands back a date object; keep the serial day number.
      return cell.v instanceof Date ? (cell.v.getTime() / 86400000 + 25569) : cell.v
    default:
      return undefined // 'z' (stub) and 'e' (error)
  }
}

export function parseSpreadsheet(data: ArrayBuffer | Uint8Array): ParsedTable {
  const book = read(data, { type: 'array', cellDates: false, dense: false })
  const firstName = book.SheetNames[0]
  const sheet = firstName === undefined ? undefined : book.Sheets[firstName]
  const ref = sheet?.['!ref']
  if (!sheet || !ref) return { columns: [], rows: [] }
  const range = utils.decode_range(ref)
  const all: Cell[][] = []
  for (let r = range.s.r; r <= range.e.r; r++) {
    const row: Cell[] = []
    let last = -1
    for (let c = range.s.c; c <= range.e.c; c++) {
      const value = rawValue(sheet[utils.encode_cell({ r, c })] as CellObject | undefined)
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
