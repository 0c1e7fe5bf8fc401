// Compares two versions off the page's thread. The versions arrive as their stored JSON texts,
// so the page never parses the whole of either table just to compare them; the worker parses
// only the rows that differ (see storedDiff).
import type { DatasetDiffResult } from './datasetDiff'
import { diffStoredVersions } from './storedDiff'
import type { DatasetVersion } from './types'

export type DiffRequest = {
  older: Pick<DatasetVersion, 'columns_json' | 'rows_json'>
  newer: Pick<DatasetVersion, 'columns_json' | 'rows_json'>
}
export type DiffReply = { ok: true; diff: DatasetDiffResult } | { ok: false; message: string }

/** The diff, keeping only the entries a view shows (the changed ones), with counts intact. */
export function diffForView(request: DiffRequest): DatasetDiffResult {
  return diffStoredVersions(request.older, request.newer)
}

if (typeof self !== 'undefined' && 'postMessage' in self && typeof window === 'undefined') {
  self.onmessage = (event: MessageEvent<DiffRequest>) => {
    let reply: DiffReply
    try {
      reply = { ok: true, diff: diffForView(event.data) }
    } catch (error) {
      reply = { ok: false, message: error instanceof Error ? error.message : String(error) }
    }
    ;(self as unknown as Worker).postMessage(reply)
  }
}
