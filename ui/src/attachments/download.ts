// A version's content gathered in the page, for browser mode: the host cannot hand a file to
// the user's desktop there, so "Apri" offers it as a download instead. The bytes come one
// stored chunk per call, so no reply is larger than a chunk, and the page's Blob holds them.
import type { AttachmentChunk, AttachmentReadChunkArgs } from './types'

export type ReadChunk = (args: AttachmentReadChunkArgs) => Promise<AttachmentChunk>

export interface FetchedVersion {
  fileName: string
  blob: Blob
}

/** Progress is reported only past this size, as the back end does for its own copies. */
export const PROGRESS_FROM_BYTES = 4 * 1024 * 1024

export function base64ToBytes(text: string): Uint8Array<ArrayBuffer> {
  const binary = atob(text)
  const bytes = new Uint8Array(binary.length)
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i)
  return bytes
}

/**
 * Reads every chunk of the version in order. Fails (with a text) when the chunks do not add
 * up to the recorded size or the version changes shape meanwhile.
 */
export async function fetchVersion(
  readChunk: ReadChunk,
  versionId: string,
  onProgress: (done: number, total: number, fileName: string) => void = () => {},
): Promise<FetchedVersion> {
  const parts: Uint8Array<ArrayBuffer>[] = []
  let first: AttachmentChunk | null = null
  let done = 0
  for (let index = 0; index < (first?.chunkCount ?? 1); index++) {
    const chunk = await readChunk({ versionId, index })
    if (chunk.index !== index || (first && chunk.chunkCount !== first.chunkCount)) {
      throw 'Il contenuto del file non è integro'
    }
    first ??= chunk
    const bytes = base64ToBytes(chunk.dataBase64)
    parts.push(bytes)
    done += bytes.length
    if (first.size > PROGRESS_FROM_BYTES) onProgress(done, first.size, first.fileName)
  }
  if (!first || done !== first.size) throw 'Il contenuto del file non è integro'
  return {
    fileName: first.fileName,
    blob: new Blob(parts, { type: first.mimeType || 'application/octet-stream' }),
  }
}
