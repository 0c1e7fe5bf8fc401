// A table as the interface holds it: column names and rows of cells by column position.
// Rows may be longer or shorter than the column list; nothing pads or cuts them.
import type { Cell, DatasetVersion } from './types'

export interface ParsedTable {
  columns: string[]
  rows: Cell[][]
}

export const EMPTY_TABLE: ParsedTable = Object.freeze({ columns: [], rows: [] }) as ParsedTable

/** The ordinary text form of a cell: absent (undefined or null) is the empty text. */
export function cellText(value: Cell): string {
  if (value === undefined || value === null) return ''
  if (typeof value === 'string') return value
  if (typeof value === 'object') {
    try {
      return JSON.stringify(value)
    } catch {
      return String(value)
    }
  }
  return String(value)
}

function parseList(text: string | null | undefined): unknown[] {
  if (!text) return []
  const parsed: unknown = JSON.parse(text)
  return Array.isArray(parsed) ? parsed : []
}

/** The columns and rows of a stored version; a missing version or text is an empty list. */
export function versionTable(version: DatasetVersion | null | undefined): ParsedTable {
  if (!version) return { columns: [], rows: [] }
  const columns = parseList(version.columns_json).map((c) => cellText(c))
  const rows = parseList(version.rows_json).map((r) => (Array.isArray(r) ? (r as Cell[]) : []))
  return { columns, rows }
}
