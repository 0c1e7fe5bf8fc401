import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { SearchHit } from './types'
import { hitText, useWorkspaceSearch } from './workspaceSearch'

const hit = (over: Partial<SearchHit> = {}): SearchHit => ({
  entityType: 'note',
  entityId: 'n1',
  projectId: 'p7',
  projectName: 'Progetto',
  title: '',
  snippet: '…la ⟦soglia⟧ di…',
  ...over,
})

type Search = ReturnType<typeof useWorkspaceSearch>

describe('workspace search', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  function setup(answer: (q: string) => Promise<SearchHit[]> = async () => [hit()]) {
    const search = vi.fn(answer)
    const openProject = vi.fn()
    const report = vi.fn()
    return { s: useWorkspaceSearch({ search, openProject, report }), search, openProject, report }
  }

  it('sends one trimmed query 200 ms after the last change', async () => {
    const { s, search } = setup()
    for (const text of ['s', 'so', 'sog', ' soglia ']) {
      s.input(text)
      await vi.advanceTimersByTimeAsync(150)
    }
    expect(search).not.toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(50)
    expect(search.mock.calls).toEqual([['soglia']])
    expect(s.searchOpen.value).toBe(true)
    expect(s.searchResults.value).toHaveLength(1)
  })

  it('sends nothing for blanks and clears and closes the results', async () => {
    const { s, search } = setup()
    s.input('soglia')
    await vi.advanceTimersByTimeAsync(200)
    s.input('x')
    s.input('   ')
    await vi.advanceTimersByTimeAsync(500)
    expect(search).toHaveBeenCalledTimes(1)
    expect(s.searchResults.value).toEqual([])
    expect(s.searchOpen.value).toBe(false)
    expect(s.searchTerm.value).toBe('   ')
  })

  it('opens on an empty answer, and a failed search keeps the previous results', async () => {
    let calls = 0
    const { s, report } = setup(async () => {
      calls++
      if (calls === 1) return []
      throw 'database is locked'
    })
    s.input('zzz')
    await vi.advanceTimersByTimeAsync(200)
    expect([s.searchOpen.value, s.searchResults.value]).toEqual([true, []])
    s.searchResults.value = [hit()]
    s.input('zzzz')
    await vi.advanceTimersByTimeAsync(200)
    expect(s.searchResults.value).toEqual([hit()])
    expect(report).toHaveBeenCalledWith('search', 'database is locked')
  })

  it('closes 150 ms after blur and reopens on focus only with results', async () => {
    const { s } = setup()
    s.input('soglia')
    await vi.advanceTimersByTimeAsync(200)
    s.blur()
    await vi.advanceTimersByTimeAsync(149)
    expect(s.searchOpen.value).toBe(true)
    await vi.advanceTimersByTimeAsync(1)
    expect(s.searchOpen.value).toBe(false)
    s.focus()
    expect(s.searchOpen.value).toBe(true)
    s.searchResults.value = []
    s.searchOpen.value = false
    s.focus()
    expect(s.searchOpen.value).toBe(false)
  })

  it('choosing any hit clears the search and opens its project', async () => {
    const { s, openProject } = setup()
    s.input('soglia')
    await vi.advanceTimersByTimeAsync(200)
    s.choose(hit({ entityType: 'note', projectId: 'p7' }))
    expect(openProject).toHaveBeenCalledWith('p7')
    expect([s.searchTerm.value, s.searchResults.value, s.searchOpen.value]).toEqual(['', [], false])
  })

  it.each([
    ['the field is cleared', (s: Search) => s.input('')],
    ['a hit is chosen', (s: Search) => s.choose(hit())],
    ['a newer query is typed', (s: Search) => s.input('altro')],
  ])('ignores a late answer once %s', async (_, after) => {
    const answers: Array<(hits: SearchHit[]) => void> = []
    const { s } = setup(() => new Promise((resolve) => answers.push(resolve)))
    s.input('soglia')
    await vi.advanceTimersByTimeAsync(200)
    after(s)
    answers[0]!([hit({ title: 'Tardivo' })])
    await vi.advanceTimersByTimeAsync(0)
    expect([s.searchResults.value, s.searchOpen.value]).toEqual([[], false])
  })

  it.each([
    [hit({ title: 'Esperimento A' }), 'Esperimento A'],
    [hit({ title: '', snippet: '…⟦soglia⟧…' }), '…⟦soglia⟧…'],
  ])('shows the title, else the snippet as received', (h, text) => {
    expect(hitText(h)).toBe(text)
  })
})
