// Sidebar search as you type: a request on every keystroke, at most one in flight (what is typed
// meanwhile waits, and only its newest text is sent), answers shown only while they still match
// the field; a drop-down that closes 150 ms after the field loses focus (so a click on a hit lands
// first), and hits that open their project whatever their kind.
import { ref } from 'vue'
import { reportFailure, type ReportFailure } from '../shell/failures'
import type { Id } from '../shell/types'
import type { SearchHit, SearchOrder, SearchReply } from './types'

export const BLUR_CLOSE_MS = 150

/** What the results' heading says of their order. */
export const ORDER_LABELS: Record<SearchOrder, string> = {
  recent: 'Più recenti',
  rank: 'Per pertinenza',
}

export interface SearchDeps {
  search(rawQuery: string): Promise<SearchReply>
  openProject(projectId: Id): void
  schedule?: (run: () => void, ms: number) => unknown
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
  const report = deps.report ?? reportFailure
  const searchTerm = ref('')
  const searchResults = ref<SearchHit[]>([])
  const searchOrder = ref<SearchOrder>('rank')
  const searchOpen = ref(false)
  // Every change of the field makes earlier answers stale; only the answer to the request sent
  // for the current text is shown.
  let latest = 0
  let inFlight = false
  // The newest text typed while a request was in flight: the texts typed before it are
  // superseded and never sent.
  let waiting: string | null = null

  function input(text: string): void {
    searchTerm.value = text
    latest++
    const query = text.trim()
    if (!query) {
      waiting = null
      searchResults.value = []
      searchOpen.value = false
      return
    }
    if (inFlight) waiting = query
    else void run(query)
  }

  async function run(query: string): Promise<void> {
    const ticket = latest
    inFlight = true
    try {
      const reply = await deps.search(query)
      if (ticket === latest) {
        searchResults.value = reply.hits
        searchOrder.value = reply.order
        searchOpen.value = true
      }
    } catch (failure) {
      // The previous results stay; only a search that still matches the field is reported.
      if (ticket === latest) report('search', failure)
    } finally {
      inFlight = false
      const next = waiting
      waiting = null
      if (next !== null) void run(next)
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

  function forget(): void {
    latest++
    waiting = null
  }

  function choose(hit: SearchHit): void {
    forget()
    searchOpen.value = false
    searchTerm.value = ''
    searchResults.value = []
    deps.openProject(hit.projectId)
  }

  return { searchTerm, searchResults, searchOrder, searchOpen, input, focus, blur, choose, dispose: forget }
}
