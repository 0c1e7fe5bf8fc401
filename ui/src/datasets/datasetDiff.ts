// Comparison of two versions of a dataset. Rows are matched by position only; cells compare
// as texts (the number 1 equals the text "1"); column sets compare as sets, ignoring order.
import { cellText } from './table'
import type { Cell } from './types'

export type RowDiffType = 'aggiunta' | 'rimossa' | 'modificata' | 'invariata'

export interface RowDiff {
  type: RowDiffType
  index: number
  oldRow?: Cell[]
  newRow?: Cell[]
  changedColumns?: number[]
}

export interface DatasetDiffResult {
  columnsAdded: string[]
  columnsRemoved: string[]
  columns: string[]
  rowDiffs: RowDiff[]
  rowsAdded: number
  rowsRemoved: number
  rowsModified: number
}

export function computeDatasetDiff(
  oldColumns: string[],
  oldRows: Cell[][],
  newColumns: string[],
  newRows: Cell[][],
): DatasetDiffResult {
  const oldSet = new Set(oldColumns)
  const newSet = new Set(newColumns)
  const columnsAdded = newColumns.filter((c) => !oldSet.has(c))
  const columnsRemoved = oldColumns.filter((c) => !newSet.has(c))
  const rows = walkRows({
    oldCount: oldRows.length,
    newCount: newRows.length,
    oldAt: (index) => oldRows[index] ?? [],
    newAt: (index) => newRows[index] ?? [],
    sameColumns: columnsAdded.length === 0 && columnsRemoved.length === 0,
    width: newColumns.length,
  })
  return { columnsAdded, columnsRemoved, columns: newColumns, ...rows }
}

export interface RowWalk {
  oldCount: number
  newCount: number
  /** Reads a row only when the walk needs its cells. */
  oldAt(index: number): Cell[]
  newAt(index: number): Cell[]
  sameColumns: boolean
  width: number
  /** Rows at `index` known equal without reading them; with it, equal rows are left out of the
   *  list ("invariata" is not listed), as a caller that knows them equal wants only changes. */
  knownEqual?(index: number): boolean
}

/** The walk over row positions: added and removed rows past the shorter version, modified
 *  rows where the columns match and some cell's text differs. */
export function walkRows(walk: RowWalk): Pick<DatasetDiffResult, 'rowDiffs' | 'rowsAdded' | 'rowsRemoved' | 'rowsModified'> {
  const listUnchanged = walk.knownEqual === undefined
  const rowDiffs: RowDiff[] = []
  let rowsAdded = 0
  let rowsRemoved = 0
  let rowsModified = 0
  const count = Math.max(walk.oldCount, walk.newCount)
  for (let index = 0; index < count; index++) {
    if (index >= walk.newCount) {
      rowDiffs.push({ type: 'rimossa', index, oldRow: walk.oldAt(index) })
      rowsRemoved++
    } else if (index >= walk.oldCount) {
      rowDiffs.push({ type: 'aggiunta', index, newRow: walk.newAt(index) })
      rowsAdded++
    } else if (walk.knownEqual?.(index)) {
      continue
    } else {
      const oldRow = walk.oldAt(index)
      const newRow = walk.newAt(index)
      const changedColumns: number[] = []
      if (walk.sameColumns)
        for (let p = 0; p < walk.width; p++) if (cellText(oldRow[p]) !== cellText(newRow[p])) changedColumns.push(p)
      if (changedColumns.length > 0) {
        rowDiffs.push({ type: 'modificata', index, oldRow, newRow, changedColumns })
        rowsModified++
      } else if (listUnchanged) {
        rowDiffs.push({ type: 'invariata', index, oldRow, newRow })
      }
    }
  }
  return { rowDiffs, rowsAdded, rowsRemoved, rowsModified }
}

/** True when the two versions are the same in every way the comparison counts. */
export function isEmptyDiff(diff: DatasetDiffResult): boolean {
  return (
    diff.columnsAdded.length === 0 &&
    diff.columnsRemoved.length === 0 &&
    diff.rowsAdded === 0 &&
    diff.rowsRemoved === 0 &&
    diff.rowsModified === 0
  )
}
