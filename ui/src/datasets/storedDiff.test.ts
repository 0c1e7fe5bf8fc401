import { describe, expect, it } from 'vitest'
import { computeDatasetDiff } from './datasetDiff'
import { splitRowTexts } from './rowTexts'
import { diffForView } from './diffWorker'
import { diffStoredVersions } from './storedDiff'
import { versionTable } from './table'
import type { DatasetVersion } from './types'
import { viewRow } from './viewDiff'

type Stored = { columns_json: string; rows_json: string }

/** What the views were given before: the whole of both tables parsed and compared. */
function byFullParse(older: Stored, newer: Stored) {
  const a = versionTable(older as DatasetVersion)
  const b = versionTable(newer as DatasetVersion)
  const d = computeDatasetDiff(a.columns, a.rows, b.columns, b.rows)
  return { ...d, rowDiffs: d.rowDiffs.filter((r) => r.type !== 'invariata') }
}

const ab = '["a","b"]'

describe('diffStoredVersions gives the full comparison without its unchanged rows', () => {
  it.each<[string, Stored, Stored]>([
    ['same rows', { columns_json: ab, rows_json: '[[1,"x"],[2,"y"]]' }, { columns_json: ab, rows_json: '[[1,"x"],[2,"y"]]' }],
    ['number against its text, 1.5 against 1.50', { columns_json: ab, rows_json: '[[1,1.5],[2,null]]' }, { columns_json: ab, rows_json: '[["1","1.50"],[2,""]]' }],
    ['rows added and removed', { columns_json: '["a"]', rows_json: '[[1],[2],[3]]' }, { columns_json: '["a"]', rows_json: '[[1]]' }],
    ['rows added', { columns_json: '["a"]', rows_json: '[]' }, { columns_json: '["a"]', rows_json: '[[1],[2]]' }],
    ['column sets differ', { columns_json: '["a"]', rows_json: '[[1],[2]]' }, { columns_json: ab, rows_json: '[[9,"x"],[2,"y"],[3,"z"]]' }],
    ['columns swapped', { columns_json: ab, rows_json: '[[1,2],[3,3]]' }, { columns_json: '["b","a"]', rows_json: '[[2,1],[3,3]]' }],
    ['quotes, brackets and escapes inside texts', { columns_json: ab, rows_json: '[["a]\\"b","[x"],["\\\\","}"]]' }, { columns_json: ab, rows_json: '[["a]\\"b","[y"],["\\\\","}"]]' }],
    ['nested lists and objects as cells', { columns_json: ab, rows_json: '[[[1,[2]],{"k":"]"}]]' }, { columns_json: ab, rows_json: '[[[1,[2]],{"k":"}"}]]' }],
    ['spaces and line breaks between rows', { columns_json: ab, rows_json: ' [ [1, 2] ,\n [3,4] ] ' }, { columns_json: ab, rows_json: '[[1,2],[3,5]]' }],
    ['a row that is not a list (full parse)', { columns_json: ab, rows_json: '[[1,2],5,null]' }, { columns_json: ab, rows_json: '[[1,2],[5],[]]' }],
    ['text that is not a list (full parse)', { columns_json: ab, rows_json: '{"a":1}' }, { columns_json: ab, rows_json: '[[1]]' }],
    ['empty texts', { columns_json: '', rows_json: '' }, { columns_json: ab, rows_json: '[[1,2]]' }],
    ['cells beyond the column list', { columns_json: '["a","b","c"]', rows_json: '[[1,2,3,"extra"]]' }, { columns_json: '["a","b","c"]', rows_json: '[[0,2,0]]' }],
  ])('%s', (_name, older, newer) => {
    expect(diffStoredVersions(older, newer)).toEqual(byFullParse(older, newer))
  })

  it('a larger table with changes spread through it', () => {
    const rows = Array.from({ length: 300 }, (_, i) => [i, `v${i}`, i % 7 === 0 ? null : i / 3])
    const changed = rows.map((r, i) => (i % 13 === 0 ? [r[0], `w${i}`, r[2]] : i % 17 === 0 ? [String(r[0]), r[1], r[2]] : r))
    const older = { columns_json: '["a","b","c"]', rows_json: JSON.stringify(rows) }
    const newer = { columns_json: '["a","b","c"]', rows_json: JSON.stringify(changed.slice(0, 290)) }
    const d = diffStoredVersions(older, newer)
    expect(d).toEqual(byFullParse(older, newer))
    expect(d.rowsModified).toBe(23)
    expect(d.rowsRemoved).toBe(10)
  })
})

describe('splitRowTexts', () => {
  it.each<[string, string[] | null]>([
    ['[]', []],
    [' [ ] ', []],
    ['[[1],["]"]]', ['[1]', '["]"]']],
    ['[["a\\\\"],["b"]]', ['["a\\\\"]', '["b"]']],
    ['[[1],2]', null],
    ['[[1]', null],
    ['[[1]] x', null],
    ['[["unterminated]]', null],
    ['', null],
  ])('%s', (text, rows) => {
    expect(splitRowTexts(text)).toEqual(rows)
  })

  it('stops after the rows asked for, whatever follows them', () => {
    expect(splitRowTexts('[[1],[2,"]"],[3]', 2)).toEqual(['[1]', '[2,"]"]'])
    expect(splitRowTexts('[[1]]', 5)).toEqual(['[1]'])
  })
})

describe('diffForView', () => {
  it('sends a modified row as its new cells with the old values of its changed cells, and a removed row as its old ones', () => {
    const d = diffForView({
      older: { columns_json: '["a","b"]', rows_json: '[[1,"x"],[2,"x"],[3,"z"]]' },
      newer: { columns_json: '["a","b"]', rows_json: new TextEncoder().encode('[[1,"x"],[9,"x"]]') },
    })
    expect(d.rows.map((_, i) => viewRow(d, i))).toEqual([
      { type: 'modificata', index: 1, newRow: [9, 'x'], oldRow: [2], changedColumns: [0] },
      { type: 'rimossa', index: 2, oldRow: [3, 'z'] },
    ])
    expect(d.rowsModified).toBe(1)
  })
})
