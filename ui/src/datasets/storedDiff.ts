// The comparison of two stored versions straight from their JSON texts. Parsing a whole table
// of 100,000 rows takes far longer than comparing it, and most rows of a new version are the
// old ones unchanged. So the row list is only cut into the text of each row; two rows whose texts
// are the same are the same row, and only rows whose texts differ (or that exist in one version
// only) are parsed. A text the cutter does not expect falls back to the full parse, so the
// result is always the one computeDatasetDiff gives on the parsed tables, "invariata" rows left
// out as the views never show them.
import { computeDatasetDiff, walkRows, type DatasetDiffResult } from './datasetDiff'
import { versionTable } from './table'
import type { Cell, DatasetVersion } from './types'

export type StoredVersion = Pick<DatasetVersion, 'columns_json' | 'rows_json'>

const QUOTE = 34
const BACKSLASH = 92
const OPEN_LIST = 91
const CLOSE_LIST = 93
const OPEN_OBJECT = 123
const CLOSE_OBJECT = 125
const COMMA = 44

/** A list with no list or object inside it: texts (escapes followed) and other values. */
const FLAT_ROW = /\[(?:"(?:[^"\\]|\\.)*"|[^[\]{}"])*\]/y

const isSpace = (c: number) => c === 32 || c === 9 || c === 10 || c === 13

/** Index of the quote that closes the string opened at `open`, or -1. */
function stringEnd(text: string, open: number): number {
  let at = open
  for (;;) {
    at = text.indexOf('"', at + 1)
    if (at < 0) return -1
    let slashes = 0
    while (text.charCodeAt(at - 1 - slashes) === BACKSLASH) slashes++
    if (slashes % 2 === 0) return at
  }
}

/**
 * The text of each element of a JSON list whose elements are all lists, in order; null when the
 * text is anything else (empty, not a list, an element that is not a list, unbalanced), for the
 * caller to parse it the ordinary way. Only the structure is followed; a row's own text is
 * checked by JSON.parse when the row is parsed (stored texts are written by the back end and
 * always well formed).
 */
export function splitRowTexts(text: string): string[] | null {
  const n = text.length
  let i = 0
  while (i < n && isSpace(text.charCodeAt(i))) i++
  if (text.charCodeAt(i) !== OPEN_LIST) return null
  i++
  const rows: string[] = []
  while (i < n && isSpace(text.charCodeAt(i))) i++
  if (text.charCodeAt(i) === CLOSE_LIST) return trailingOnly(text, i + 1) ? rows : null
  for (;;) {
    if (text.charCodeAt(i) !== OPEN_LIST) return null
    const start = i
    // Most rows hold no list or object: one native match takes the whole row.
    FLAT_ROW.lastIndex = i
    if (FLAT_ROW.test(text)) {
      i = FLAT_ROW.lastIndex
      rows.push(text.slice(start, i))
    } else {
      i = nestedRowEnd(text, i)
      if (i < 0) return null
      rows.push(text.slice(start, i))
    }
    while (i < n && isSpace(text.charCodeAt(i))) i++
    const c = text.charCodeAt(i)
    if (c === CLOSE_LIST) return trailingOnly(text, i + 1) ? rows : null
    if (c !== COMMA) return null
    i++
    while (i < n && isSpace(text.charCodeAt(i))) i++
  }
}

/** The index just after the list that opens at `open`, following nesting; -1 if unbalanced. */
function nestedRowEnd(text: string, open: number): number {
  const n = text.length
  let i = open
  let depth = 0
  for (;;) {
    if (i >= n) return -1
    const c = text.charCodeAt(i)
    if (c === QUOTE) {
      const end = stringEnd(text, i)
      if (end < 0) return -1
      i = end + 1
      continue
    }
    if (c === OPEN_LIST || c === OPEN_OBJECT) depth++
    else if (c === CLOSE_LIST || c === CLOSE_OBJECT) {
      depth--
      if (depth === 0) return i + 1
    }
    i++
  }
}

function trailingOnly(text: string, from: number): boolean {
  for (let i = from; i < text.length; i++) if (!isSpace(text.charCodeAt(i))) return false
  return true
}

function parseRow(text: string): Cell[] {
  const parsed: unknown = JSON.parse(text)
  return Array.isArray(parsed) ? (parsed as Cell[]) : []
}

function columnsOf(version: StoredVersion): string[] {
  return versionTable({ columns_json: version.columns_json, rows_json: '' } as DatasetVersion).columns
}

function withoutUnchanged(diff: DatasetDiffResult): DatasetDiffResult {
  return { ...diff, rowDiffs: diff.rowDiffs.filter((d) => d.type !== 'invariata') }
}

/** computeDatasetDiff of two stored versions without its "invariata" rows. */
export function diffStoredVersions(older: StoredVersion, newer: StoredVersion): DatasetDiffResult {
  const oldTexts = older.rows_json ? splitRowTexts(older.rows_json) : []
  const newTexts = newer.rows_json ? splitRowTexts(newer.rows_json) : []
  if (!oldTexts || !newTexts) {
    const a = versionTable(older as DatasetVersion)
    const b = versionTable(newer as DatasetVersion)
    return withoutUnchanged(computeDatasetDiff(a.columns, a.rows, b.columns, b.rows))
  }
  const oldColumns = columnsOf(older)
  const newColumns = columnsOf(newer)
  // The column sets and counts come from the one implementation, on the columns alone.
  const head = computeDatasetDiff(oldColumns, [], newColumns, [])
  const sameColumns = head.columnsAdded.length === 0 && head.columnsRemoved.length === 0
  const rows = walkRows({
    oldCount: oldTexts.length,
    newCount: newTexts.length,
    oldAt: (index) => parseRow(oldTexts[index]!),
    newAt: (index) => parseRow(newTexts[index]!),
    sameColumns,
    width: newColumns.length,
    // The same row text is the same row, and under other columns no row counts as modified:
    // only rows that may differ are parsed.
    knownEqual: (index) => !sameColumns || oldTexts[index] === newTexts[index],
  })
  return { ...head, ...rows }
}
