// The parse worker: reads a chosen data file off the page's thread, so a large file never
// freezes the view, and hands back the table already encoded for sending: a parsed table of
// millions of cells would take the page seconds to receive and seconds more to serialise.
// A workbook of several sheets is read once; the worker then names its sheets and waits for
// the page to say which one.
import type { EncodedTable } from './encodedTable'
import { FileParseError } from './fileKind'
import { readDataFile } from './readDataFile'
import type { SheetInfo } from './spreadsheet'

export type ParseRequest = { type: 'file'; file: File } | { type: 'sheet'; name: string }
export type ParseReply =
  | { type: 'progress'; fraction: number }
  | { type: 'sheets'; sheets: SheetInfo[] }
  | { type: 'done'; table: EncodedTable }
  | { type: 'error'; message: string; raisedHere: boolean }

const post = (reply: ParseReply, transfer: Transferable[] = []) =>
  (self as unknown as Worker).postMessage(reply, transfer)

let answerSheet: ((name: string) => void) | null = null

function chooseSheet(sheets: SheetInfo[]): Promise<string> {
  post({ type: 'sheets', sheets })
  return new Promise((resolve) => (answerSheet = resolve))
}

self.onmessage = (event: MessageEvent<ParseRequest>) => {
  const request = event.data
  if (request.type === 'sheet') {
    answerSheet?.(request.name)
    answerSheet = null
    return
  }
  readDataFile(request.file, {
    progress: (fraction) => post({ type: 'progress', fraction }),
    chooseSheet,
  }).then(
    (table) => {
      // The rows' bytes move to the page instead of being copied.
      const moved = typeof table.rows === 'string' ? [] : [table.rows.buffer]
      post({ type: 'done', table }, moved)
    },
    (error: unknown) =>
      post({
        type: 'error',
        message: error instanceof Error ? error.message : String(error),
        raisedHere: error instanceof FileParseError,
      }),
  )
}
