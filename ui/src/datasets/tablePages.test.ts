import { describe, expect, it } from 'vitest'
import { rowReader, type RowsReply, type RowsRequest } from './rowsWorker'
import { createTablePager, pageStart, versionRowSource, type RowSource, type SpawnRowsWorker } from './tablePages'
import type { Cell, DatasetVersion } from './types'

const version = (rows: unknown[][]): DatasetVersion => ({
  id: 'v',
  dataset_id: 'd',
  version_number: 1,
  file_name: 'f.csv',
  columns_json: '["n","t"]',
  rows_json: JSON.stringify(rows),
  row_count: rows.length,
  note: null,
  created_at: 't',
})

// The worker's own message handling, run in this thread: the reader is the real one.
function inThreadWorker(spawned: { count: number }): SpawnRowsWorker {
  return () => {
    spawned.count++
    let source: string | Uint8Array = '[]'
    const w = {
      onmessage: null as ((event: MessageEvent<RowsReply>) => void) | null,
      onerror: null,
      terminate: () => {},
      postMessage(request: RowsRequest) {
        if (request.type === 'load') return void (source = request.rows)
        const rows = rowReader(source).page(request.from, request.count)
        queueMicrotask(() => w.onmessage?.({ data: { id: request.id, rows } } as MessageEvent<RowsReply>))
      },
    }
    return w as unknown as ReturnType<SpawnRowsWorker>
  }
}

const numbered = (n: number) => Array.from({ length: n }, (_, i) => [i, `r${i}`])

describe('row pages', () => {
  it.each([
    ['plain rows', '[[1,"a"],[2,"b,]"],[3,null]]', 1, 2, [[2, 'b,]'], [3, null]]],
    ['nested cells', '[[{"x":[1]}],[[2,3]]]', 1, 5, [[[2, 3]]]],
    ['an element that is not a row', '[[1],2,[3]]', 0, 3, [[1], [], [3]]],
    ['nothing stored', '', 0, 50, []],
  ])('%s: a page is read from the stored text', (_name, text, from, count, expected) => {
    expect(rowReader(text).page(from, count)).toEqual(expected)
    expect(rowReader(new TextEncoder().encode(text)).page(from, count)).toEqual(expected)
  })

  it('the first page needs no worker; the last one is asked of it', async () => {
    const spawned = { count: 0 }
    const source = versionRowSource(version(numbered(120)), inThreadWorker(spawned))
    expect((await source.rows(0, 50)).at(-1)).toEqual([49, 'r49'])
    expect(spawned.count).toBe(0)
    expect(await source.rows(100, 50)).toEqual(numbered(120).slice(100))
    expect(spawned.count).toBe(1)
  })

  it.each([
    [0, 120, 0],
    [49, 120, 0],
    [50, 120, 50],
    [119, 120, 100],
    [1e9, 120, 100],
    [-5, 120, 0],
    [7, 0, 0],
  ])('row %d of %d is on the page from %d', (wanted, count, start) => {
    expect(pageStart(wanted, count)).toBe(start)
  })

  it('shows the page last asked for, even when an earlier answer comes later', async () => {
    const answers: ((rows: Cell[][]) => void)[] = []
    const source: RowSource = {
      rowCount: 500,
      rows: (from) => (from === 0 ? Promise.resolve([[0]]) : new Promise((resolve) => answers.push(resolve))),
      close: () => {},
    }
    const pager = createTablePager()
    await pager.show(source)
    const slow = pager.go(100)
    const fast = pager.go(450)
    answers[1]!([[450]])
    await fast
    answers[0]!([[100]])
    await slow
    expect([pager.offset.value, pager.rows.value, pager.total.value]).toEqual([450, [[450]], 500])
  })
})
