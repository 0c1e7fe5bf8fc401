// FileParser: turns a chosen data file into columns and rows, encoded for sending. The work
// happens in a worker; the kind is checked here first so that an unsupported file fails at
// once, without a worker.
import type { EncodedTable } from './encodedTable'
import { fileKindOf, FileParseError, ParseCancelled, UNREADABLE_FILE } from './fileKind'
import type { ParseReply, ParseRequest } from './parseWorker'
import type { SheetInfo } from './spreadsheet'

export { ParseCancelled }

export interface ParseOptions {
  onProgress?: (fraction: number) => void
  signal?: AbortSignal
  /** Asked when a workbook has several sheets: the chosen name, or null to stop. */
  chooseSheet?: (sheets: SheetInfo[]) => Promise<string | null>
}

export function parseFile(file: File, options: ParseOptions = {}): Promise<EncodedTable> {
  try {
    fileKindOf(file.name)
  } catch (error) {
    return Promise.reject(error)
  }
  return new Promise<EncodedTable>((resolve, reject) => {
    const worker = new Worker(new URL('./parseWorker.ts', import.meta.url), { type: 'module' })
    const finish = () => {
      worker.terminate()
      options.signal?.removeEventListener('abort', onAbort)
    }
    const onAbort = () => {
      finish()
      reject(new ParseCancelled('annullato'))
    }
    if (options.signal?.aborted) return onAbort()
    options.signal?.addEventListener('abort', onAbort)
    const send = (request: ParseRequest) => worker.postMessage(request)
    worker.onmessage = (event: MessageEvent<ParseReply>) => {
      const reply = event.data
      if (reply.type === 'progress') {
        options.onProgress?.(reply.fraction)
        return
      }
      if (reply.type === 'sheets') {
        // Without a way to ask, the first sheet is read, as a workbook of one would be.
        const ask = options.chooseSheet ?? ((sheets: SheetInfo[]) => Promise.resolve(sheets[0]?.name ?? null))
        ask(reply.sheets).then(
          (name) => (name === null ? onAbort() : send({ type: 'sheet', name })),
          () => onAbort(),
        )
        return
      }
      finish()
      if (reply.type === 'done') resolve(reply.table)
      else reject(new FileParseError(reply.raisedHere ? reply.message : UNREADABLE_FILE))
    }
    worker.onerror = (event) => {
      finish()
      console.error('nembrel: parse worker', event.message)
      reject(new FileParseError(UNREADABLE_FILE))
    }
    send({ type: 'file', file })
  })
}
