// The in-page file browser of browser mode. The host cannot show a native dialog to a browser
// that may be on another screen, so it announces the dialog as an event, serves folder
// listings while the dialog is open, and waits for exactly one answer: a path or null.
import { computed, ref } from 'vue'
import { failed, failureText, idle, loaded, loading, type AsyncState } from './asyncState'
import { reportFailure, type ReportFailure } from './failures'
import type {
  DirEntry,
  DirListing,
  HostDialogChannel,
  HostDialogFilter,
  HostDialogKind,
  HostDialogRequest,
} from './transport'

const DEFAULT_TITLES: Record<HostDialogKind, string> = {
  'open-folder': 'Scegli una cartella',
  'open-file': 'Apri file',
  'save-file': 'Salva file',
}

export const CONFIRM_LABELS: Record<HostDialogKind, string> = {
  'open-folder': 'Scegli questa cartella',
  'open-file': 'Apri',
  'save-file': 'Salva',
}

export function dialogTitle(request: HostDialogRequest): string {
  return request.title?.trim() || DEFAULT_TITLES[request.kind]
}

function extensionOf(name: string): string {
  const dot = name.lastIndexOf('.')
  return dot <= 0 ? '' : name.slice(dot + 1).toLowerCase()
}

/** True when a file passes the dialog's filters; no filter, or a "*" extension, passes all. */
export function matchesFilters(name: string, filters: HostDialogFilter[] | undefined): boolean {
  if (!filters || filters.length === 0) return true
  const ext = extensionOf(name)
  return filters.some((f) =>
    f.extensions.some((e) => {
      const wanted = e.replace(/^\*?\./, '').toLowerCase()
      return wanted === '*' || wanted === '' || wanted === ext
    }),
  )
}

/** Folders first, then the files the dialog can use, each group by name. */
export function visibleEntries(entries: DirEntry[], request: HostDialogRequest): DirEntry[] {
  const byName = (a: DirEntry, b: DirEntry) =>
    a.name.localeCompare(b.name, undefined, { sensitivity: 'base' })
  const dirs = entries.filter((e) => e.kind === 'dir').sort(byName)
  if (request.kind === 'open-folder') return dirs
  const files = entries
    .filter((e) => e.kind === 'file' && matchesFilters(e.name, request.filters))
    .sort(byName)
  return [...dirs, ...files]
}

export function joinPath(dir: string, name: string): string {
  const separator = dir.includes('/') || !dir.includes('\\') ? '/' : '\\'
  return dir.endsWith(separator) ? dir + name : dir + separator + name
}

/** The path the dialog would answer with now, or null when it cannot confirm yet. */
export function chosenPath(
  request: HostDialogRequest,
  currentDir: string | null,
  selectedFile: string | null,
  fileName: string,
): string | null {
  if (currentDir === null) return null
  switch (request.kind) {
    case 'open-folder':
      return currentDir
    case 'open-file':
      return selectedFile ? joinPath(currentDir, selectedFile) : null
    case 'save-file': {
      const name = fileName.trim()
      if (!name || name.includes('/')) return null
      return joinPath(currentDir, name)
    }
  }
}

export function useHostFileDialog(
  channel: HostDialogChannel,
  report: ReportFailure = reportFailure,
) {
  const request = ref<HostDialogRequest | null>(null)
  // The last folder read; it stays on screen while another is read or when one cannot be.
  const listing = ref<DirListing | null>(null)
  // How reading the folder asked for last went; a failure is shown in the dialog itself.
  const listingState = ref<AsyncState>(idle())
  const listingFailed = computed(() => listingState.value.status === 'failed')
  const selectedFile = ref<string | null>(null)
  const fileName = ref('')
  // Each navigation gets a number so that a slow listing never overwrites a newer one.
  let navigation = 0

  const entries = computed(() =>
    request.value && listing.value ? visibleEntries(listing.value.entries, request.value) : [],
  )
  const answerPath = computed(() =>
    request.value
      ? chosenPath(request.value, listing.value?.path ?? null, selectedFile.value, fileName.value)
      : null,
  )

  async function open(path: string): Promise<void> {
    const current = request.value
    if (!current) return
    const ticket = ++navigation
    listingState.value = loading()
    try {
      const result = await channel.list(current.id, path)
      if (ticket !== navigation || request.value !== current) return
      listing.value = result
      listingState.value = loaded()
      selectedFile.value = null
    } catch (error) {
      if (ticket !== navigation || request.value !== current) return
      console.error('nembrel: folder listing failed', error)
      listingState.value = failed(failureText(error))
    }
  }

  function show(next: HostDialogRequest): void {
    request.value = next
    listing.value = null
    selectedFile.value = null
    fileName.value = next.kind === 'save-file' ? (next.defaultName ?? '') : ''
    listingState.value = idle()
    void open(next.startDir ?? '')
  }

  function chooseEntry(entry: DirEntry): void {
    const dir = listing.value?.path
    if (dir === undefined) return
    if (entry.kind === 'dir') {
      void open(joinPath(dir, entry.name))
      return
    }
    selectedFile.value = entry.name
    if (request.value?.kind === 'save-file') fileName.value = entry.name
  }

  function goUp(): void {
    const parent = listing.value?.parent
    if (parent) void open(parent)
  }

  // A dialog is answered once: the request is dropped before the answer leaves.
  async function finish(path: string | null): Promise<void> {
    const current = request.value
    if (!current) return
    request.value = null
    listing.value = null
    navigation++
    try {
      await channel.answer(current.id, path)
    } catch (error) {
      report('dialog answer', error)
    }
  }

  const confirm = () => (answerPath.value === null ? Promise.resolve() : finish(answerPath.value))
  const cancel = () => finish(null)

  const stop = channel.onRequest(show)

  return {
    request,
    listing,
    entries,
    selectedFile,
    fileName,
    listingState,
    failed: listingFailed,
    answerPath,
    open,
    chooseEntry,
    goUp,
    confirm,
    cancel,
    stop,
  }
}
