// Compares two versions off the page's thread. The versions arrive as their stored JSON texts,
// so the page never parses the whole of either table just to compare them; the worker parses
// only the rows that differ (see storedDiff).
import { diffStoredVersions } from './storedDiff'
import type { DatasetVersion } from './types'
import { packForView, type ViewDiff } from './viewDiff'

/** A version to compare; its rows' JSON text may come as UTF-8 bytes (a version just sent). */
export type DiffSide = Pick<DatasetVersion, 'columns_json'> & { rows_json: string | Uint8Array }
export type DiffRequest = { older: DiffSide; newer: DiffSide }
export type DiffReply = { ok: true; diff: ViewDiff } | { ok: false; message: string }

/** The diff as the view takes it (see viewDiff), with counts intact. */
export function diffForView(request: DiffRequest): ViewDiff {
  return packForView(diffStoredVersions(asText(request.older), asText(request.newer)))
}

function asText(side: DiffSide): Pick<DatasetVersion, 'columns_json' | 'rows_json'> {
  const rows = side.rows_json
  return {
    columns_json: side.columns_json,
    rows_json: typeof rows === 'string' ? rows : new TextDecoder().decode(rows),
  }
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
