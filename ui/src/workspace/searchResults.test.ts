// @vitest-environment happy-dom
import { flushPromises, mount } from '@vue/test-utils'
import { describe, expect, it, vi } from 'vitest'
import { createMemoryHistory, createRouter } from 'vue-router'
import { installBridge } from '../shell/bridge'
import { createFakeTransport } from '../shell/fakeTransport'
import WorkspaceSearch from './WorkspaceSearch.vue'
import { snippetParts } from './workspaceSearch'

describe('search snippets', () => {
  it.each([
    ['…la ⟦soglia⟧ di…', [['…la ', false], ['soglia', true], [' di…', false]]],
    ['⟦a⟧⟦b⟧ c', [['ab', true], [' c', false]]],
    ['senza marcatori', [['senza marcatori', false]]],
    ['aperto ⟦fino alla fine', [['aperto ', false], ['fino alla fine', true]]],
    ['chiuso⟧ da solo', [['chiuso da solo', false]]],
    ['<b>⟦x⟧</b>', [['<b>', false], ['x', true], ['</b>', false]]],
    ['', []],
  ])('cuts %j at the markers', (snippet, expected) => {
    expect(snippetParts(snippet).map((p) => [p.text, p.matched])).toEqual(expected)
  })

  it('draws matches as <mark> and whatever a note holds as text, never as markup', async () => {
    const transport = createFakeTransport()
    const hostile = '<img src=x onerror="window.__hit=1">…⟦soglia⟧ <mark>finta</mark> ⟦<script>x</script>⟧'
    transport.respond('search_query', {
      hits: [{ entityType: 'note', entityId: 'n1', projectId: 'p1', projectName: 'Termico', title: '', snippet: hostile }],
      order: 'recent',
    })
    installBridge(transport)
    const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/:p*', component: { template: '<p/>' } }] })
    vi.useFakeTimers()
    const wrapper = mount(WorkspaceSearch, { global: { plugins: [router] }, attachTo: document.body })
    await wrapper.find('input').setValue('soglia')
    await vi.advanceTimersByTimeAsync(250)
    vi.useRealTimers()
    await flushPromises()

    const snippet = wrapper.find('.workspace-search__snippet')
    expect(snippet.findAll('mark').map((m) => m.text())).toEqual(['soglia', '<script>x</script>'])
    expect(snippet.find('img').exists()).toBe(false)
    expect(wrapper.find('.workspace-search__order').text()).toBe('Più recenti')
    expect(snippet.find('script').exists()).toBe(false)
    expect(snippet.text()).toContain('<img src=x onerror="window.__hit=1">')
    expect(snippet.text()).toContain('<mark>finta</mark>')
    expect((window as { __hit?: number }).__hit).toBeUndefined()
    wrapper.unmount()
  })
})
