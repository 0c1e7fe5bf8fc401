// The comparison of two stored versions straight from their JSON texts. Parsing a whole table
// of 100,000 rows takes far longer than comparing it, and most rows of a new version are the
// old ones unchanged. So the row list is only cut into the text of each row; two rows whose texts
// are the same are the same row, and only rows whose texts differ (or that exist in one version
// only) are parsed. A text the cutter does not expect falls back to the full parse, so the
// result is always the one computeDatasetDiff gives on the parsed tables, "invariata" rows left
// out as the views never show them.
import { computeDatasetDiff, walkRows, type DatasetDiffResult } from './datasetDiff'
import { parseRow, splitRowTexts } from './rowTexts'
import { versionTable } from './table'
import type { DatasetVersion } from './types'

export type StoredVersion = Pick<DatasetVersion, 'columns_json' | 'rows_json'>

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
