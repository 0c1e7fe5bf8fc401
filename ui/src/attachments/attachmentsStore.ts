// The attachments of one experiment as the panel shows them: the list, the versions of the
// one opened, a preview, the progress of a long copy, and deletion with a few seconds to undo
// it (the row goes at once; the back end is asked only when the time is up).
import { computed, ref } from 'vue'
import { createPendingDeletions, UNDO_MS } from '../project/pendingDeletions'
import type { Bridge } from '../shell/bridge'
import { downloadBlob } from '../shell/browserServices'
import { realClock, type Clock } from '../shell/clock'
import { failureText } from '../shell/commandFailure'
import { FAILURE_NOTICE_TITLE, logFailure } from '../shell/failures'
import { notifySuccess } from '../shell/notices'
import { fetchVersion } from './download'
import type {
  Attachment,
  AttachmentPreview,
  AttachmentProgress,
  AttachmentVersion,
} from './types'

export { UNDO_MS }

/** The panel's own message area shows the failure; one without words gets the usual title. */
const shownText = (failure: unknown): string => failureText(failure) || FAILURE_NOTICE_TITLE

/** Hands a file to the user in browser mode. */
export type SaveDownload = (fileName: string, blob: Blob) => void

export function createAttachmentsStore(
  bridge: Pick<Bridge, 'attachments' | 'platform'>,
  experimentId: string,
  clock: Clock = realClock,
  saveDownload: SaveDownload = downloadBlob,
) {
  const items = ref<Attachment[]>([])
  const loading = ref(false)
  const busy = ref(false)
  const error = ref<string | null>(null)
  const progress = ref<AttachmentProgress | null>(null)
  const versions = ref<Record<string, AttachmentVersion[]>>({})
  const preview = ref<{ attachmentId: string; content: AttachmentPreview } | null>(null)
  const deletions = createPendingDeletions<Attachment>(clock)
  /** The deletion still waiting for its undo time (one at a time: a new one sends the last). */
  const pending = computed(() => {
    const waiting = deletions.pending.value[0]
    return waiting ? { attachment: waiting.item } : null
  })

  const visible = computed(() => {
    const waiting = new Set(deletions.pending.value.map((p) => p.id))
    return items.value.filter((a) => !waiting.has(a.id))
  })

  const stopProgress = bridge.attachments.onProgress((event) => {
    progress.value = event.bytesDone >= event.bytesTotal ? null : event
  })

  async function guarded<T>(work: () => Promise<T>): Promise<T | null> {
    busy.value = true
    error.value = null
    try {
      return await work()
    } catch (e) {
      logFailure('attachments', e)
      error.value = shownText(e)
      return null
    } finally {
      busy.value = false
      progress.value = null
    }
  }

  async function load(): Promise<void> {
    loading.value = true
    try {
      items.value = await bridge.attachments.list(experimentId)
      error.value = null
    } catch (e) {
      logFailure('attachments load', e)
      error.value = shownText(e)
    } finally {
      loading.value = false
    }
  }

  function replace(row: Attachment): void {
    const rest = items.value.filter((a) => a.id !== row.id)
    items.value = [row, ...rest]
    delete versions.value[row.id]
  }

  async function add(path?: string): Promise<Attachment | null> {
    const row = await guarded(() => bridge.attachments.add({ experimentId, path }))
    if (row) {
      replace(row)
      notifySuccess('Allegato aggiunto', row.file_name)
    }
    return row
  }

  async function addVersion(attachmentId: string, note?: string, path?: string) {
    const trimmed = note?.trim() || undefined
    const row = await guarded(() =>
      bridge.attachments.addVersion({ attachmentId, path, note: trimmed }),
    )
    if (row) {
      replace(row)
      await loadVersions(attachmentId)
      if (preview.value?.attachmentId === attachmentId) preview.value = null
    }
    return row
  }

  async function loadVersions(attachmentId: string): Promise<AttachmentVersion[]> {
    const list = (await guarded(() => bridge.attachments.versions(attachmentId))) ?? []
    versions.value = { ...versions.value, [attachmentId]: list }
    return list
  }

  async function saveAs(versionId: string) {
    const saved = await guarded(() => bridge.attachments.export({ versionId }))
    if (saved?.ok) notifySuccess('Allegato salvato', saved.filePath)
    return saved
  }

  /**
   * In the desktop window the file opens in its application. In a browser the host's desktop
   * is not the user's, so the page gathers the bytes and the browser offers the download.
   */
  async function open(versionId: string) {
    if (bridge.platform !== 'browser') return guarded(() => bridge.attachments.open(versionId))
    return guarded(async () => {
      const report = (bytesDone: number, bytesTotal: number, fileName: string) => {
        progress.value = { operation: 'export', fileName, bytesDone, bytesTotal }
      }
      const file = await fetchVersion(bridge.attachments.readChunk, versionId, report)
      saveDownload(file.fileName, file.blob)
      return { ok: true as const, fileName: file.fileName }
    })
  }

  async function showPreview(attachment: Attachment): Promise<void> {
    if (preview.value?.attachmentId === attachment.id) {
      preview.value = null
      return
    }
    if (!attachment.latest_version_id) return
    const versionId = attachment.latest_version_id
    const content = await guarded(() => bridge.attachments.preview(versionId))
    if (content) preview.value = { attachmentId: attachment.id, content }
  }

  async function sendDeletion(attachment: Attachment): Promise<void> {
    items.value = items.value.filter((a) => a.id !== attachment.id)
    await guarded(() => bridge.attachments.delete(attachment.id))
  }

  /** Runs the deletion waiting for its undo time now (leaving the view, or another delete). */
  async function flushPending(): Promise<void> {
    const waiting = deletions.pending.value[0]
    if (!waiting) return
    deletions.undo(waiting.id)
    await sendDeletion(waiting.item)
  }

  async function remove(attachment: Attachment): Promise<void> {
    await flushPending()
    if (preview.value?.attachmentId === attachment.id) preview.value = null
    deletions.start(attachment.id, attachment, () => sendDeletion(attachment))
  }

  function undo(): void {
    const waiting = deletions.pending.value[0]
    if (waiting) deletions.undo(waiting.id)
  }

  function dispose(): void {
    stopProgress()
    void flushPending()
  }

  return {
    items,
    visible,
    loading,
    busy,
    error,
    progress,
    versions,
    preview,
    pending,
    load,
    add,
    addVersion,
    loadVersions,
    saveAs,
    open,
    showPreview,
    remove,
    undo,
    flushPending,
    dispose,
  }
}

export type AttachmentsStore = ReturnType<typeof createAttachmentsStore>
