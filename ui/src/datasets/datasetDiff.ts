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
  const sameColumns = columnsAdded.length === 0 && columnsRemoved.length === 0
  const width = newColumns.length

  const rowDiffs: RowDiff[] = []
  let rowsAdded = 0
  let rowsRemoved = 0
  let rowsModified = 0
  const count = Math.max(oldRows.length, newRows.length)
  for (let index = 0; index < count; index++) {
    const oldRow = index < oldRows.length ? oldRows[index] : undefined
    const newRow = index < newRows.length ? newRows[index] : undefined
    if (newRow === undefined) {
      rowDiffs.push({ type: 'rimossa', index, oldRow: oldRow ?? [] })
      rowsRemoved++
    } else if (oldRow === undefined) {
      rowDiffs.push({ type: 'aggiunta', index, newRow })
      rowsAdded++
    } else if (!sameColumns) {
      rowDiffs.push({ type: 'invariata', index, oldRow, newRow })
    } else {
      const changedColumns: number[] = []
      for (let p = 0; p < width; p++) {
        if (cellText(oldRow[p]) !== cellText(newRow[p])) changedColumns.push(p)
      }
      if (changedColumns.length > 0) {
        rowDiffs.push({ type: 'modificata', index, oldRow, newRow, changedColumns })
        rowsModified++
      } else {
        rowDiffs.push({ type: 'invariata', index, oldRow, newRow })
      }
    }
  }
  return {
    columnsAdded,
    columnsRemoved,
    columns: newColumns,
    rowDiffs,
    rowsAdded,
    rowsRemoved,
    rowsModified,
  }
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
