// A comparison as the diff view takes it. Only changed rows are kept, each as the JSON text of
// what the view draws of it (a modified or added row's new cells, a removed row's old ones).
// A fully changed table of 100,000 rows then crosses from the comparison worker to the page as
// 100,000 short texts, which is quick, instead of a million cells in 100,000 objects, which
// stalls the page; and the view parses only the rows it draws.
import type { DatasetDiffResult, RowDiff } from './datasetDiff'

export interface ViewDiff extends Omit<DatasetDiffResult, 'rowDiffs'> {
  /** One JSON text per changed row, in row order (see viewRow). */
  rows: string[]
}

export function packForView(diff: DatasetDiffResult): ViewDiff {
  const { rowDiffs, ...head } = diff
  const rows: string[] = []
  for (const r of rowDiffs) {
    if (r.type === 'invariata') continue
    const cells = r.type === 'rimossa' ? r.oldRow : r.newRow
    rows.push(JSON.stringify([r.type, r.index, cells ?? [], r.changedColumns ?? []]))
  }
  return { ...head, rows }
}

/** The changed row at `position` of the view's list; the drawn cells are in `newRow` for an
 *  added or modified row and in `oldRow` for a removed one. */
export function viewRow(diff: ViewDiff, position: number): RowDiff {
  const [type, index, cells, changed] = JSON.parse(diff.rows[position]!) as [
    RowDiff['type'],
    number,
    unknown[],
    number[],
  ]
  return type === 'rimossa'
    ? { type, index, oldRow: cells }
    : type === 'modificata'
      ? { type, index, newRow: cells, changedColumns: changed }
      : { type, index, newRow: cells }
}
