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
