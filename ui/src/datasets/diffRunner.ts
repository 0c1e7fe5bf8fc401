// Runs a version comparison in a worker and hands back what the diff view shows.
import type { DiffReply, DiffRequest } from './diffWorker'
import type { ViewDiff } from './viewDiff'

export function diffVersionsInWorker(request: DiffRequest): Promise<ViewDiff> {
  return new Promise((resolve, reject) => {
    const worker = new Worker(new URL('./diffWorker.ts', import.meta.url), { type: 'module' })
    worker.onmessage = (event: MessageEvent<DiffReply>) => {
      worker.terminate()
      if (event.data.ok) resolve(event.data.diff)
      else reject(new Error(event.data.message))
    }
    worker.onerror = (event) => {
      worker.terminate()
      reject(new Error(event.message || 'diff worker failed'))
    }
    worker.postMessage(request)
  })
}
