import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { SearchHit, SearchReply } from './types'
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

  const reply = (hits: SearchHit[], order: SearchReply['order'] = 'rank'): SearchReply => ({ hits, order })

  function setup(answer: (q: string) => Promise<SearchReply> = async () => reply([hit()])) {
    const search = vi.fn(answer)
    const openProject = vi.fn()
    const report = vi.fn()
    return { s: useWorkspaceSearch({ search, openProject, report }), search, openProject, report }
  }

  it('sends the trimmed text at once and shows the answer with its order', async () => {
    const { s, search } = setup(async (q) => reply([hit()], q.length < 3 ? 'recent' : 'rank'))
    s.input(' so ')
    expect(search.mock.calls).toEqual([['so']])
    await vi.advanceTimersByTimeAsync(0)
    expect([s.searchOpen.value, s.searchResults.value.length, s.searchOrder.value]).toEqual([true, 1, 'recent'])
    s.input('sog')
    await vi.advanceTimersByTimeAsync(0)
    expect(s.searchOrder.value).toBe('rank')
  })

  it('keeps one request in flight and sends only the newest text typed meanwhile', async () => {
    const answers: Array<{ q: string; resolve: (r: SearchReply) => void }> = []
    const { s, search } = setup((q) => new Promise((resolve) => answers.push({ q, resolve })))
    for (const text of ['s', 'so', 'sog', 'sogl']) s.input(text)
    expect(search.mock.calls).toEqual([['s']])
    // The answer for "s" no longer matches the field: dropped, and "sogl" goes out.
    answers[0]!.resolve(reply([hit({ title: 'per s' })], 'recent'))
    await vi.advanceTimersByTimeAsync(0)
    expect(search.mock.calls).toEqual([['s'], ['sogl']])
    expect([s.searchOpen.value, s.searchResults.value]).toEqual([false, []])
    answers[1]!.resolve(reply([hit({ title: 'per sogl' })]))
    await vi.advanceTimersByTimeAsync(0)
    expect(s.searchResults.value.map((h) => h.title)).toEqual(['per sogl'])
    expect(search).toHaveBeenCalledTimes(2)
  })

  it('a late answer never replaces a newer one, whatever order they arrive in', async () => {
    const answers: Array<(r: SearchReply) => void> = []
    const { s, search } = setup(() => new Promise((resolve) => answers.push(resolve)))
    s.input('a')
    s.input('ab')
    answers[0]!(reply([hit({ title: 'vecchio' })]))
    await vi.advanceTimersByTimeAsync(0)
    expect(search).toHaveBeenCalledTimes(2)
    s.input('abc')
    answers[1]!(reply([hit({ title: 'medio' })]))
    await vi.advanceTimersByTimeAsync(0)
    answers[2]!(reply([hit({ title: 'nuovo' })]))
    await vi.advanceTimersByTimeAsync(0)
    expect(search.mock.calls).toEqual([['a'], ['ab'], ['abc']])
    expect(s.searchResults.value.map((h) => h.title)).toEqual(['nuovo'])
  })

  it('sends nothing for blanks and clears and closes the results', async () => {
    const { s, search } = setup()
    s.input('soglia')
    await vi.advanceTimersByTimeAsync(0)
    s.input('x')
    s.input('   ')
    await vi.advanceTimersByTimeAsync(500)
    expect(search.mock.calls).toEqual([['soglia'], ['x']])
    expect(s.searchResults.value).toEqual([])
    expect(s.searchOpen.value).toBe(false)
    expect(s.searchTerm.value).toBe('   ')
  })

  it('opens on an empty answer, and a failed search keeps the previous results', async () => {
    let calls = 0
    const { s, report } = setup(async () => {
      calls++
      if (calls === 1) return reply([])
      throw 'database is locked'
    })
    s.input('zzz')
    await vi.advanceTimersByTimeAsync(0)
    expect([s.searchOpen.value, s.searchResults.value]).toEqual([true, []])
    s.searchResults.value = [hit()]
    s.input('zzzz')
    await vi.advanceTimersByTimeAsync(0)
    expect(s.searchResults.value).toEqual([hit()])
    expect(report).toHaveBeenCalledWith('search', 'database is locked')
  })

  it('closes 150 ms after blur and reopens on focus only with results', async () => {
    const { s } = setup()
    s.input('soglia')
    await vi.advanceTimersByTimeAsync(0)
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
    await vi.advanceTimersByTimeAsync(0)
    s.choose(hit({ entityType: 'note', projectId: 'p7' }))
    expect(openProject).toHaveBeenCalledWith('p7')
    expect([s.searchTerm.value, s.searchResults.value, s.searchOpen.value]).toEqual(['', [], false])
  })

  it.each([
    ['the field is cleared', (s: Search) => s.input('')],
    ['a hit is chosen', (s: Search) => s.choose(hit())],
    ['a newer query is typed', (s: Search) => s.input('altro')],
  ])('ignores a late answer once %s', async (_, after) => {
    const answers: Array<(r: SearchReply) => void> = []
    const { s } = setup(() => new Promise((resolve) => answers.push(resolve)))
    s.input('soglia')
    await vi.advanceTimersByTimeAsync(0)
    after(s)
    answers[0]!(reply([hit({ title: 'Tardivo' })]))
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
