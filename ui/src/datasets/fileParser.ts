// FileParser: turns a chosen data file into columns and rows, encoded for sending. The work
// happens in a worker; the kind is checked here first so that an unsupported file fails at
// once, without a worker.
import type { EncodedTable } from './encodedTable'
import { fileKindOf, FileParseError } from './fileKind'
import type { ParseReply, ParseRequest } from './parseWorker'

export interface ParseOptions {
  onProgress?: (fraction: number) => void
  signal?: AbortSignal
}

export class ParseCancelled extends Error {
  override name = 'ParseCancelled'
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
    worker.onmessage = (event: MessageEvent<ParseReply>) => {
      const reply = event.data
      if (reply.type === 'progress') {
        options.onProgress?.(reply.fraction)
        return
      }
      finish()
      if (reply.type === 'done') resolve(reply.table)
      else reject(reply.raisedHere ? new FileParseError(reply.message) : new Error(reply.message))
    }
    worker.onerror = (event) => {
      finish()
      reject(new Error(event.message || 'parse worker failed'))
    }
    worker.postMessage({ file } satisfies ParseRequest)
  })
}
