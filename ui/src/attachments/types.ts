// Attachments of an experiment: rows as the back end replies with them.
import type { Id, Timestamp } from '../shell/types'

export interface Attachment {
  id: Id
  experiment_id: Id
  /** The name the attachment was added under; each version keeps its own file's name. */
  file_name: string
  /** Where the newest version was read from. */
  file_path: string
  mime_type: string | null
  size_bytes: number | null
  created_at: Timestamp
  version_count: number
  latest_version_id: Id | null
  /** Time of the newest version. */
  updated_at: Timestamp | null
}

export interface AttachmentVersion {
  id: Id
  attachment_id: Id
  version_number: number
  file_name: string
  mime_type: string | null
  size_bytes: number
  sha256: string
  note: string | null
  created_at: Timestamp
}

export type AttachmentPreview =
  | { kind: 'image'; mimeType: string; dataUrl: string }
  | { kind: 'text'; mimeType: string; text: string; truncated: boolean }
  | { kind: 'none'; mimeType: string }

export interface AttachmentAddArgs {
  experimentId: Id
  /** Without a path the host asks for the file. */
  path?: string
}

export interface AttachmentAddVersionArgs {
  attachmentId: Id
  path?: string
  /** Why the file was replaced. */
  note?: string
}

export interface AttachmentExportArgs {
  versionId: Id
  path?: string
}

export type AttachmentExportResult = { ok: false } | { ok: true; filePath: string }

export interface AttachmentReadChunkArgs {
  versionId: Id
  /** From 0 to chunkCount - 1. */
  index: number
}

/** One stored chunk of a version's content, with what the page needs to save the whole. */
export interface AttachmentChunk {
  index: number
  chunkCount: number
  dataBase64: string
  fileName: string
  mimeType: string
  sha256: string
  size: number
}

/** "attachment:progress": a large file being copied in or out. */
export interface AttachmentProgress {
  operation: 'add' | 'export'
  fileName: string
  bytesDone: number
  bytesTotal: number
}
