// Holds one stored version's rows off the page's thread and answers for a page of them: the
// list is cut into row texts once, and each request parses only the rows it asks for. The page
// thus reaches row 100,000 of a large table without ever parsing the table.
import { parseRow, splitRowTexts } from './rowTexts'
import type { Cell } from './types'

export type RowsRequest =
  | { type: 'load'; rows: string | Uint8Array }
  | { type: 'page'; id: number; from: number; count: number }
export type RowsReply = { id: number; rows: Cell[][] } | { id: number; error: string }

export interface RowReader {
  count: number
  page(from: number, count: number): Cell[][]
}

/** A reader over a version's `rows_json`; a text the cutter does not take is parsed whole. */
export function rowReader(rows: string | Uint8Array): RowReader {
  const text = typeof rows === 'string' ? rows : new TextDecoder().decode(rows)
  const texts = text ? splitRowTexts(text) : []
  if (texts) {
    return { count: texts.length, page: (from, count) => texts.slice(from, from + count).map(parseRow) }
  }
  const parsed: unknown = JSON.parse(text)
  const all = Array.isArray(parsed) ? parsed.map((r) => (Array.isArray(r) ? (r as Cell[]) : [])) : []
  return { count: all.length, page: (from, count) => all.slice(from, from + count) }
}

if (typeof self !== 'undefined' && 'postMessage' in self && typeof window === 'undefined') {
  let reader: RowReader | null = null
  let source: string | Uint8Array = '[]'
  const reply = (message: RowsReply) => (self as unknown as Worker).postMessage(message)
  self.onmessage = (event: MessageEvent<RowsRequest>) => {
    const request = event.data
    if (request.type === 'load') {
      // Cut on the first page asked for, so loading never delays the page that sent it.
      source = request.rows
      reader = null
      return
    }
    try {
      reader ??= rowReader(source)
      reply({ id: request.id, rows: reader.page(request.from, request.count) })
    } catch (error) {
      reply({ id: request.id, error: error instanceof Error ? error.message : String(error) })
    }
  }
}
