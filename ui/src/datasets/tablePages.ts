// Paging through a stored version's rows. The first page comes from what the page already
// holds (the upload's preview, or the first rows cut from the stored text); any other page is
// asked of a worker that holds the rows (see rowsWorker), so the page's thread never parses the
// table. Answers to a page no longer wanted are dropped.
import { ref, shallowRef, type Ref } from 'vue'
import { rowsOf } from './encodedTable'
import type { RowsReply, RowsRequest } from './rowsWorker'
import { SHOWN_ROWS, versionPreview } from './table'
import type { Cell, DatasetVersion } from './types'

export const PAGE_SIZE = SHOWN_ROWS

export interface RowSource {
  rowCount: number
  /** The rows from `from` (0-based), at most `count` of them. */
  rows(from: number, count: number): Promise<Cell[][]>
  close(): void
}

export type SpawnRowsWorker = () => Pick<Worker, 'postMessage' | 'terminate' | 'onmessage' | 'onerror'>

const spawnRowsWorker: SpawnRowsWorker = () =>
  new Worker(new URL('./rowsWorker.ts', import.meta.url), { type: 'module' })

/** The rows of `version`; the worker starts only when a row past the first page is asked for. */
export function versionRowSource(version: DatasetVersion, spawn = spawnRowsWorker): RowSource {
  const first = versionPreview(version, PAGE_SIZE).rows
  let worker: ReturnType<SpawnRowsWorker> | null = null
  let nextId = 0
  const waiting = new Map<number, { resolve: (rows: Cell[][]) => void; reject: (e: Error) => void }>()

  function start(): ReturnType<SpawnRowsWorker> {
    const w = spawn()
    w.onmessage = (event: MessageEvent<RowsReply>) => {
      const answer = waiting.get(event.data.id)
      waiting.delete(event.data.id)
      if (!answer) return
      if ('rows' in event.data) answer.resolve(event.data.rows)
      else answer.reject(new Error(event.data.error))
    }
    w.onerror = (event) => {
      for (const answer of waiting.values()) answer.reject(new Error(event.message || 'rows worker failed'))
      waiting.clear()
    }
    w.postMessage({ type: 'load', rows: rowsOf(version) } satisfies RowsRequest)
    return w
  }

  return {
    rowCount: version.row_count,
    rows(from, count) {
      if (from + count <= first.length || first.length >= version.row_count) {
        return Promise.resolve(first.slice(from, from + count))
      }
      worker ??= start()
      const id = ++nextId
      const w = worker
      return new Promise((resolve, reject) => {
        waiting.set(id, { resolve, reject })
        w.postMessage({ type: 'page', id, from, count } satisfies RowsRequest)
      })
    },
    close() {
      worker?.terminate()
      worker = null
      waiting.clear()
    },
  }
}

export interface TablePager {
  /** Position of the first row shown, from 0. */
  offset: Ref<number>
  rows: Ref<Cell[][]>
  total: Ref<number>
  /** Shows the page holding row `offset` (clamped to the table). */
  go(offset: number): Promise<void>
  /** Puts another version's rows on show, from its first page; null empties the table. */
  show(source: RowSource | null): Promise<void>
}

export function createTablePager(onFailure: (failure: unknown) => void = () => {}): TablePager {
  const offset = ref(0)
  const rows = shallowRef<Cell[][]>([])
  const total = ref(0)
  let source: RowSource | null = null
  // Each request bumps this; only the answer to the latest one is shown.
  let request = 0

  async function go(wanted: number): Promise<void> {
    const from = source ? pageStart(wanted, source.rowCount) : 0
    const mine = ++request
    if (!source) return
    try {
      const page = await source.rows(from, PAGE_SIZE)
      if (mine !== request) return
      offset.value = from
      rows.value = page
    } catch (failure) {
      if (mine === request) onFailure(failure)
    }
  }

  async function show(next: RowSource | null): Promise<void> {
    source?.close()
    source = next
    offset.value = 0
    rows.value = []
    total.value = next?.rowCount ?? 0
    await go(0)
  }

  return { offset, rows, total, go, show }
}

/** The first row of the page that holds row `wanted`, within a table of `count` rows. */
export function pageStart(wanted: number, count: number): number {
  const last = Math.max(0, count - 1)
  const row = Math.min(Math.max(0, Math.floor(wanted)), last)
  return row - (row % PAGE_SIZE)
}
