import { describe, expect, it } from 'vitest'
import { computeDatasetDiff, isEmptyDiff } from './datasetDiff'
import { diffForView } from './diffWorker'
import { viewRow } from './viewDiff'

const ten = Array.from({ length: 10 }, (_, i) => [`r${i}`, i])

describe('computeDatasetDiff', () => {
  it('the same table twice has no difference and every row unchanged', () => {
    const d = computeDatasetDiff(['a', 'b'], ten, ['a', 'b'], ten)
    expect(isEmptyDiff(d)).toBe(true)
    expect(d.rowDiffs.every((r) => r.type === 'invariata')).toBe(true)
    expect(d.rowDiffs).toHaveLength(10)
  })

  it('a row inserted at the top shifts every row: 10 modified and 1 added', () => {
    const d = computeDatasetDiff(['a', 'b'], ten, ['a', 'b'], [['nuova', 99], ...ten])
    expect([d.rowsModified, d.rowsAdded, d.rowsRemoved]).toEqual([10, 1, 0])
    expect(d.rowDiffs[10]).toEqual({ type: 'aggiunta', index: 10, newRow: ten[9] })
    expect(d.rowDiffs[0]).toMatchObject({ type: 'modificata', changedColumns: [0, 1] })
  })

  it('rows beyond the new end are removed', () => {
    const d = computeDatasetDiff(['a'], [[1], [2], [3]], ['a'], [[1]])
    expect(d.rowsRemoved).toBe(2)
    expect(d.rowDiffs.slice(1)).toEqual([
      { type: 'rimossa', index: 1, oldRow: [2] },
      { type: 'rimossa', index: 2, oldRow: [3] },
    ])
  })

  it.each([
    ['number and text', [1], ['1'], false],
    ['absent and empty text', [null], [''], false],
    ['missing cell and empty text', [], [''], false],
    ['boolean and its text', [true], ['true'], false],
    ['1.5 and 1.50', [1.5], ['1.50'], true],
    ['text and other text', ['x'], ['y'], true],
  ])('cells compare as texts: %s', (_name, oldRow, newRow, changed) => {
    const d = computeDatasetDiff(['a'], [oldRow], ['a'], [newRow])
    expect(d.rowsModified).toBe(changed ? 1 : 0)
  })

  it('an added column lists it, and rows present in both are unchanged', () => {
    const d = computeDatasetDiff(['a'], [[1], [2]], ['a', 'b'], [[9, 'x'], [2, 'y'], [3, 'z']])
    expect(d.columnsAdded).toEqual(['b'])
    expect(d.columnsRemoved).toEqual([])
    expect(d.rowDiffs.map((r) => r.type)).toEqual(['invariata', 'invariata', 'aggiunta'])
    expect(d.rowsModified).toBe(0)
    expect(d.columns).toEqual(['a', 'b'])
  })

  it('removed columns come in the old order, added in the new order', () => {
    const d = computeDatasetDiff(['x', 'a', 'y'], [], ['c', 'a', 'b'], [])
    expect(d.columnsRemoved).toEqual(['x', 'y'])
    expect(d.columnsAdded).toEqual(['c', 'b'])
  })

  it('swapped columns are no column change; differing cells count at both positions', () => {
    const d = computeDatasetDiff(['a', 'b'], [[1, 2], [3, 3]], ['b', 'a'], [[2, 1], [3, 3]])
    expect(d.columnsAdded).toEqual([])
    expect(d.columnsRemoved).toEqual([])
    expect(d.rowDiffs[0]).toMatchObject({ type: 'modificata', changedColumns: [0, 1] })
    expect(d.rowDiffs[1]?.type).toBe('invariata')
  })

  it('changed positions are ascending and bounded by the new column list', () => {
    const d = computeDatasetDiff(['a', 'b', 'c'], [[1, 2, 3, 'extra']], ['a', 'b', 'c'], [[0, 2, 0]])
    expect(d.rowDiffs[0]?.changedColumns).toEqual([0, 2])
  })

  it('two empty versions compare as empty', () => {
    const d = computeDatasetDiff([], [], [], [])
    expect(isEmptyDiff(d)).toBe(true)
    expect(d.rowDiffs).toEqual([])
  })
})

describe('diff for the view', () => {
  it('reads stored texts and keeps only changed rows', () => {
    const d = diffForView({
      older: { columns_json: '["a"]', rows_json: '[[1],[2]]' },
      newer: { columns_json: '["a"]', rows_json: '[[1],["3"],[4]]' },
    })
    expect(d.rows.map((_, i) => viewRow(d, i)).map((r) => [r.type, r.index])).toEqual([
      ['modificata', 1],
      ['aggiunta', 2],
    ])
    expect([d.rowsAdded, d.rowsModified]).toEqual([1, 1])
  })
})
