// Sidebar search: one request 200 ms after the last keystroke, a drop-down that closes 150 ms
// after the field loses focus (so a click on a hit lands first), and hits that open their
// project whatever their kind.
import { ref } from 'vue'
import { reportFailure, type ReportFailure } from '../shell/failures'
import type { Id } from '../shell/types'
import type { SearchHit } from './types'

export const SEARCH_DELAY_MS = 200
export const BLUR_CLOSE_MS = 150

export interface SearchDeps {
  search(rawQuery: string): Promise<SearchHit[]>
  openProject(projectId: Id): void
  schedule?: (run: () => void, ms: number) => unknown
  cancel?: (handle: unknown) => void
  report?: ReportFailure
}

/** What a hit shows as its main text: the title, or the snippet when the title is empty. */
export function hitText(hit: SearchHit): string {
  return hit.title || hit.snippet
}

/** Where the results float: under the field, wide enough to read, inside the window. */
export function resultsPlacement(
  field: { left: number; bottom: number },
  viewportWidth: number,
  viewportHeight: number,
): Record<string, string> {
  const margin = 16
  const width = Math.max(0, Math.min(560, viewportWidth - field.left - margin))
  const top = field.bottom + 4
  const maxHeight = Math.max(160, Math.min(420, viewportHeight - top - margin))
  return {
    left: `${field.left}px`,
    top: `${top}px`,
    width: `${width}px`,
    maxHeight: `${maxHeight}px`,
  }
}

export interface SnippetPart {
  text: string
  matched: boolean
}

const OPEN = '\u27e6'
const CLOSE = '\u27e7'

/**
 * A snippet cut at the store's match markers (⟦ ⟧) into plain and matched runs, markers
 * removed. The parts are text for the template to interpolate: whatever a note holds (tags,
 * entities, stray markers) is never read as markup. A marker left open runs to the end; an
 * unpaired closing one is dropped.
 */
export function snippetParts(snippet: string): SnippetPart[] {
  const parts: SnippetPart[] = []
  let matched = false
  let run = ''
  const flush = () => {
    if (!run) return
    const last = parts[parts.length - 1]
    if (last && last.matched === matched) last.text += run
    else parts.push({ text: run, matched })
    run = ''
  }
  for (const ch of snippet) {
    if (ch === OPEN || ch === CLOSE) {
      flush()
      matched = ch === OPEN
    } else {
      run += ch
    }
  }
  flush()
  return parts
}

export function useWorkspaceSearch(deps: SearchDeps) {
  const schedule = deps.schedule ?? ((run, ms) => setTimeout(run, ms))
  const cancel = deps.cancel ?? ((handle) => clearTimeout(handle as ReturnType<typeof setTimeout>))
  const report = deps.report ?? reportFailure
  const searchTerm = ref('')
  const searchResults = ref<SearchHit[]>([])
  const searchOpen = ref(false)
  let pending: unknown = null
  // Answers arrive in any order; only the one for the latest request still matches the field.
  let latest = 0

  function cancelPending(): void {
    if (pending !== null) cancel(pending)
    pending = null
  }

  function input(text: string): void {
    searchTerm.value = text
    latest++
    cancelPending()
    const query = text.trim()
    if (!query) {
      searchResults.value = []
      searchOpen.value = false
      return
    }
    pending = schedule(() => {
      pending = null
      void run(query)
    }, SEARCH_DELAY_MS)
  }

  async function run(query: string): Promise<void> {
    const ticket = latest
    try {
      const hits = await deps.search(query)
      if (ticket !== latest) return
      searchResults.value = hits
      searchOpen.value = true
    } catch (failure) {
      // The previous results stay; only a search that still matches the field is reported.
      if (ticket === latest) report('search', failure)
    }
  }

  function focus(): void {
    if (searchResults.value.length > 0) searchOpen.value = true
  }

  function blur(): void {
    schedule(() => {
      searchOpen.value = false
    }, BLUR_CLOSE_MS)
  }

  function choose(hit: SearchHit): void {
    latest++
    cancelPending()
    searchOpen.value = false
    searchTerm.value = ''
    searchResults.value = []
    deps.openProject(hit.projectId)
  }

  return { searchTerm, searchResults, searchOpen, input, focus, blur, choose, dispose: cancelPending }
}
