// The parse worker: reads a chosen data file off the page's thread, so a large file never
// freezes the view, and hands back the table already encoded for sending: a parsed table of
// millions of cells would take the page seconds to receive and seconds more to serialise.
// Each reader is imported only when a file of its kind arrives.
import { encodeTable, type EncodedTable } from './encodedTable'
import { fileKindOf, FileParseError } from './fileKind'
import type { ParsedTable } from './table'

export type ParseRequest = { file: File }
export type ParseReply =
  | { type: 'progress'; fraction: number }
  | { type: 'done'; table: EncodedTable }
  | { type: 'error'; message: string; raisedHere: boolean }

const post = (reply: ParseReply, transfer: Transferable[] = []) =>
  (self as unknown as Worker).postMessage(reply, transfer)

async function parse(file: File): Promise<ParsedTable> {
  const kind = fileKindOf(file.name)
  if (kind === 'csv' || kind === 'tsv') {
    const { parseDelimited } = await import('./delimitedText')
    const text = await file.text()
    return parseDelimited(text, kind === 'csv' ? ',' : '\t', (fraction) =>
      post({ type: 'progress', fraction }),
    )
  }
  const data = await file.arrayBuffer()
  post({ type: 'progress', fraction: 0.5 })
  if (kind === 'spreadsheet') {
    const { parseSpreadsheet } = await import('./spreadsheet')
    return parseSpreadsheet(data)
  }
  const { parseColumnar } = await import('./columnar')
  return parseColumnar(data)
}

self.onmessage = (event: MessageEvent<ParseRequest>) => {
  parse(event.data.file).then(
    (table) => {
      const encoded = encodeTable(table.columns, table.rows)
      // The rows' bytes move to the page instead of being copied.
      const moved = typeof encoded.rows === 'string' ? [] : [encoded.rows.buffer]
      post({ type: 'done', table: encoded }, moved)
    },
    (error: unknown) =>
      post({
        type: 'error',
        message: error instanceof Error ? error.message : String(error),
        raisedHere: error instanceof FileParseError,
      }),
  )
}
