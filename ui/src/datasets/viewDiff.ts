// A comparison as the diff view takes it. Only changed rows are kept, each as the JSON text of
// what the view draws of it (a modified or added row's new cells, a removed row's old ones, and
// for a modified row the old values of its changed cells, shown beside the new ones).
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
    const changed = r.changedColumns ?? []
    const before = changed.map((p) => r.oldRow?.[p] ?? null)
    rows.push(JSON.stringify([r.type, r.index, cells ?? [], changed, before]))
  }
  return { ...head, rows }
}

/** The changed row at `position` of the view's list; the drawn cells are in `newRow` for an
 *  added or modified row and in `oldRow` for a removed one. A modified row's `oldRow` holds
 *  only its changed positions. */
export function viewRow(diff: ViewDiff, position: number): RowDiff {
  const [type, index, cells, changed, before] = JSON.parse(diff.rows[position]!) as [
    RowDiff['type'],
    number,
    unknown[],
    number[],
    unknown[] | undefined,
  ]
  if (type === 'rimossa') return { type, index, oldRow: cells }
  if (type !== 'modificata') return { type, index, newRow: cells }
  const oldRow: unknown[] = []
  changed.forEach((p, k) => (oldRow[p] = before?.[k]))
  return { type, index, oldRow, newRow: cells, changedColumns: changed }
}
