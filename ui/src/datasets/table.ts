// A table as the interface holds it: column names and rows of cells by column position.
// Rows may be longer or shorter than the column list; nothing pads or cuts them.
import { formatNumberExact } from '../shell/numberFormat'
import { parseRow, splitRowTexts } from './rowTexts'
import type { Cell, DatasetVersion } from './types'

export interface ParsedTable {
  columns: string[]
  rows: Cell[][]
}

/** Rows the dataset table shows; a longer table says how many it has. */
export const SHOWN_ROWS = 50

/** A cell as the table shows it: numbers in Italian form, anything else as its ordinary text. */
export function cellDisplay(value: Cell): string {
  return typeof value === 'number' ? formatNumberExact(value) : cellText(value)
}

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

// A version's table is read by the section's table and again by the chart builder; a stored
// version is never changed once received, so each one is parsed once and the result shared.
const parsedVersions = new WeakMap<object, ParsedTable>()

/** The columns and rows of a stored version; a missing version or text is an empty list.
 *  The result is shared between callers given the same version object: treat it as read-only. */
export function versionTable(version: DatasetVersion | null | undefined): ParsedTable {
  if (!version) return { columns: [], rows: [] }
  const known = parsedVersions.get(version)
  if (known) return known
  const columns = parseList(version.columns_json).map((c) => cellText(c))
  const rows = parseList(version.rows_json).map((r) => (Array.isArray(r) ? (r as Cell[]) : []))
  const table = { columns, rows }
  parsedVersions.set(version, table)
  return table
}

// First rows already known for a version (those of an upload, parsed before it was sent).
const knownPreviews = new WeakMap<object, Cell[][]>()

/** Records the first rows of `version`, which has `rowCount` rows in all. */
export function rememberPreview(version: object, rows: Cell[][], rowCount: number): void {
  if (rows.length >= Math.min(SHOWN_ROWS, rowCount)) knownPreviews.set(version, rows)
}

/** The columns and the first `count` rows of a stored version. Only those rows are parsed, so
 *  showing the start of a table of hundreds of thousands of rows costs next to nothing. */
export function versionPreview(
  version: Pick<DatasetVersion, 'columns_json' | 'rows_json'> | null | undefined,
  count: number,
): ParsedTable {
  if (!version) return { columns: [], rows: [] }
  const parsed = parsedVersions.get(version)
  if (parsed) return { columns: parsed.columns, rows: parsed.rows.slice(0, count) }
  const columns = parseList(version.columns_json).map((c) => cellText(c))
  const known = count <= SHOWN_ROWS ? knownPreviews.get(version) : undefined
  if (known) return { columns, rows: known.slice(0, count) }
  const texts = version.rows_json ? splitRowTexts(version.rows_json, count) : []
  if (texts) return { columns, rows: texts.map(parseRow) }
  // A text the cutter does not take is read the ordinary way.
  return { columns, rows: versionTable(version as DatasetVersion).rows.slice(0, count) }
}
