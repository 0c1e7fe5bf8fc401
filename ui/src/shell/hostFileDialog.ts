// The in-page file browser of browser mode. The host cannot show a native dialog to a browser
// that may be on another screen, so it announces the dialog as an event, serves folder
// listings while the dialog is open, and waits for exactly one answer: a path or null.
import { computed, ref } from 'vue'
import { failed, failureText, idle, loaded, loading, type AsyncState } from './asyncState'
import { reportFailure, type ReportFailure } from './failures'
import { pageStorage } from './storage'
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

/** Names starting with a dot are the system's and the programs' own: hidden unless asked. */
export const isHidden = (name: string): boolean => name.startsWith('.')

const IMAGE_EXTENSIONS = new Set(['png', 'jpg', 'jpeg', 'gif', 'webp', 'bmp'])

/** Files the host serves a thumbnail of (raster images the page can draw). */
export const hasThumbnail = (entry: DirEntry): boolean =>
  entry.kind === 'file' && IMAGE_EXTENSIONS.has(extensionOf(entry.name))

/** Folders first, then the files the dialog can use, each group by name. */
export function visibleEntries(
  entries: DirEntry[],
  request: HostDialogRequest,
  showHidden = false,
): DirEntry[] {
  const byName = (a: DirEntry, b: DirEntry) =>
    a.name.localeCompare(b.name, undefined, { sensitivity: 'base' })
  entries = showHidden ? entries : entries.filter((e) => !isHidden(e.name))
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

// ---------------------------------------------------------------------------------------------
// The last folder of each use. A use is what the dialog is for (importing a backup, adding an
// attachment, picking a script folder): its kind, title and accepted extensions tell them apart
// without the host naming them.

export function dialogUse(request: HostDialogRequest): string {
  const extensions = (request.filters ?? []).flatMap((f) => f.extensions.map((e) => e.toLowerCase()))
  return [request.kind, request.title?.trim() ?? '', [...new Set(extensions)].sort().join(',')].join('|')
}

export interface FolderMemory {
  get(use: string): string | null
  set(use: string, folder: string): void
}

export const DIALOG_FOLDERS_KEY = 'nembrel-dialog-folders'
/** Enough for every use there is, and a bound on what a stored value may grow to. */
const MAX_REMEMBERED = 32

export function storedFolderMemory(storage: Storage = pageStorage()): FolderMemory {
  const read = (): Record<string, string> => {
    try {
      const value: unknown = JSON.parse(storage.getItem(DIALOG_FOLDERS_KEY) ?? '{}')
      if (!value || typeof value !== 'object' || Array.isArray(value)) return {}
      return Object.fromEntries(
        Object.entries(value).filter((e): e is [string, string] => typeof e[1] === 'string'),
      )
    } catch {
      return {}
    }
  }
  return {
    get: (use) => read()[use] ?? null,
    set(use, folder) {
      const rest = Object.entries(read()).filter(([key]) => key !== use)
      const kept = Object.fromEntries([...rest.slice(-(MAX_REMEMBERED - 1)), [use, folder]])
      try {
        storage.setItem(DIALOG_FOLDERS_KEY, JSON.stringify(kept))
      } catch (error) {
        console.error('nembrel: the last folder could not be kept', error)
      }
    },
  }
}

/** Where a dialog opens: the folder its command proposes, else the last one of its use. */
export function startFolder(request: HostDialogRequest, memory: FolderMemory): string {
  return request.startDir || memory.get(dialogUse(request)) || ''
}

/**
 * A typed path split into the folder to list and, when it names something inside the listed
 * folder, that name (a file to select). The host lists the nearest existing folder.
 */
export function typedTarget(typed: string, listed: string): string | null {
  const path = typed.trim().replace(/\/+$/, '')
  if (!path || path === listed) return null
  const prefix = listed.endsWith('/') ? listed : listed + '/'
  if (!path.startsWith(prefix)) return null
  const rest = path.slice(prefix.length)
  return rest && !rest.includes('/') ? rest : null
}

export function useHostFileDialog(
  channel: HostDialogChannel,
  report: ReportFailure = reportFailure,
  memory: FolderMemory = storedFolderMemory(),
) {
  const request = ref<HostDialogRequest | null>(null)
  // The last folder read; it stays on screen while another is read or when one cannot be.
  const listing = ref<DirListing | null>(null)
  // How reading the folder asked for last went; a failure is shown in the dialog itself.
  const listingState = ref<AsyncState>(idle())
  const listingFailed = computed(() => listingState.value.status === 'failed')
  const selectedFile = ref<string | null>(null)
  const fileName = ref('')
  const showHidden = ref(false)
  /** The path field: the listed folder, or what the user is typing. */
  const pathText = ref('')
  // Each navigation gets a number so that a slow listing never overwrites a newer one.
  let navigation = 0

  const entries = computed(() =>
    request.value && listing.value
      ? visibleEntries(listing.value.entries, request.value, showHidden.value)
      : [],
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
      pathText.value = result.path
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
    pathText.value = ''
    void open(startFolder(next, memory))
  }

  /** The path field's Enter: lists that folder; a file named in it is selected. */
  async function goToTyped(): Promise<void> {
    const typed = pathText.value.trim()
    if (!typed) return
    await open(typed)
    const listed = listing.value
    const name = listed ? typedTarget(typed, listed.path) : null
    if (!name || !request.value) return
    const entry = listed?.entries.find((e) => e.name === name && e.kind === 'file')
    if (request.value.kind === 'save-file') {
      fileName.value = name
      selectedFile.value = entry ? name : null
    } else if (entry && request.value.kind === 'open-file') {
      if (isHidden(name)) showHidden.value = true
      selectedFile.value = name
    }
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
    if (path !== null && listing.value) memory.set(dialogUse(current), listing.value.path)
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
    showHidden,
    pathText,
    goToTyped,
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

// ---------------------------------------------------------------------------------------------
// Thumbnails: the image files of the folder on screen, fetched with the dialog's token and
// shown through object URLs, which are released as soon as the folder changes.

/** No more thumbnails than this per folder: a folder of photos stays quick to open. */
export const MAX_THUMBNAILS = 60

export interface ThumbnailDeps {
  fetch(path: string): Promise<Blob>
  makeUrl(blob: Blob): string
  revoke(url: string): void
}

export function createThumbnails(deps: ThumbnailDeps) {
  const urls = ref<Record<string, string>>({})
  let generation = 0

  function clear(): void {
    generation++
    for (const url of Object.values(urls.value)) deps.revoke(url)
    urls.value = {}
  }

  /** Shows the thumbnails of `entries` in `dir`, dropping those of the folder before. */
  function load(dir: string, entries: readonly DirEntry[]): void {
    clear()
    const ticket = generation
    for (const entry of entries.filter(hasThumbnail).slice(0, MAX_THUMBNAILS)) {
      const path = joinPath(dir, entry.name)
      deps.fetch(path).then(
        (blob) => {
          if (ticket !== generation) return
          urls.value = { ...urls.value, [entry.name]: deps.makeUrl(blob) }
        },
        () => {
          // Unreadable or too large: the entry keeps its icon.
        },
      )
    }
  }

  return { urls, load, clear }
}
