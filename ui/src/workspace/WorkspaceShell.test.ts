// @vitest-environment happy-dom
import { flushPromises, mount } from '@vue/test-utils'
import { describe, expect, it } from 'vitest'
import { createMemoryHistory } from 'vue-router'
import { installBridge } from '../shell/bridge'
import { createFakeTransport } from '../shell/fakeTransport'
import { createAppRouter } from '../shell/router'
import WorkspaceShell from './WorkspaceShell.vue'

describe('WorkspaceShell sidebar', () => {
  it('lists lines, projects and servers, with the empty states only once loaded, and creates on a server', async () => {
    localStorage.setItem('nembrel-theme', 'dark')
    const transport = createFakeTransport()
    let releaseProjects: (v: unknown) => void = () => {}
    transport.respond('research_line_list', [
      { id: 'l1', name: 'Linea vuota' },
      { id: 'l2', name: 'Linea piena' },
    ])
    transport.respond('project_list', () => new Promise((r) => (releaseProjects = r)))
    transport.respond('connections_list', [
      { id: 'c1', name: 'lab', url: 'http://lab', username: 'u' },
      { id: 'c2', name: 'giù', url: 'http://down', username: 'u' },
    ])
    let c2Down = true
    transport.respond('connections_remote_research_lines', ({ connectionId }) => {
      if (connectionId === 'c2' && c2Down) throw 'Errore di rete'
      return [{ id: connectionId === 'c2' ? 'rl2' : 'rl', name: `Linea remota ${String(connectionId)}` }]
    })
    transport.respond('connections_remote_projects', [
      { id: 'rp', name: 'Remoto', research_line_id: 'rl' },
      { id: 'orphan', name: 'Remoto orfano', research_line_id: null },
    ])
    installBridge(transport)
    const router = createAppRouter(createMemoryHistory(), () => true)
    await router.push('/progetti')
    const wrapper = mount(WorkspaceShell, { global: { plugins: [router] } })
    await flushPromises()

    const text = () => wrapper.text()
    expect(text()).toContain('Linea vuota')
    expect(text()).not.toContain('Nessun progetto ancora. Creane uno con "+".')
    releaseProjects([
      { id: 'p1', name: 'Termico', research_line_id: 'l2' },
      { id: 'p2', name: 'Orfano', research_line_id: 'missing' },
    ])
    await flushPromises()
    expect(text()).toContain('Nessun progetto ancora. Creane uno con "+".')
    expect(wrapper.find('a[href="/progetti/p1"]').text()).toBe('Termico')
    // A project whose line is not listed is gathered under "Senza linea", after the lines.
    const labels = wrapper.findAll('.sidebar-line__label').map((l) => l.text())
    expect(labels.slice(0, 3)).toEqual(['Linea vuota+ ⋯', 'Linea piena+ ⋯', 'Senza linea'])
    expect(wrapper.find('a[href="/progetti/p2"]').text()).toBe('Orfano')
    expect(text()).not.toContain('Nessuna linea di ricerca ancora.')

    expect(wrapper.find('a[href="/progetti/remoto/c1/rp"]').text()).toBe('Remoto')
    expect(text()).not.toContain('Remoto orfano')
    // The unreachable server says so, its "+" waits, and "Riprova" brings its lines back.
    const down = () => wrapper.findAll('.sidebar-section').find((s) => s.text().includes('giù'))!
    expect(down().text()).toContain('Server non raggiungibile')
    expect(down().text()).not.toContain('Nessuna linea di ricerca su questo server.')
    expect(down().get('button[aria-label="Nuova linea di ricerca"]').attributes('disabled')).toBeDefined()
    c2Down = false
    await down().get('.server-section__retry').trigger('click')
    await flushPromises()
    expect(down().text()).not.toContain('Server non raggiungibile')
    expect(down().text()).toContain('Linea remota c2')
    expect(down().get('button[aria-label="Nuova linea di ricerca"]').attributes('disabled')).toBeUndefined()

    const toggle = wrapper.get('button[aria-label="Cambia tema"]')
    expect(toggle.text()).toBe('☾')
    await toggle.trigger('click')
    expect(toggle.text()).toBe('☀')
    expect(document.documentElement.getAttribute('data-theme')).toBe('light')
    expect(localStorage.getItem('nembrel-theme')).toBe('light')

    transport.respond('connections_remote_create_project', { id: 'rp2', name: 'Nuovo', research_line_id: 'rl' })
    const serverLine = wrapper.findAll('.sidebar-line').find((l) => l.text().includes('Linea remota c1'))!
    await serverLine.get('button[aria-label="Nuovo progetto"]').trigger('click')
    const dialog = document.querySelector('[role="dialog"]')!
    expect(dialog.getAttribute('aria-label')).toBe('Nuovo progetto (server)')
    const name = dialog.querySelector('input')!
    name.value = 'Nuovo'
    name.dispatchEvent(new Event('input'))
    dialog.querySelector('form')!.dispatchEvent(new Event('submit'))
    await flushPromises()
    expect(transport.callsOf('connections_remote_create_project')[0]!.args).toEqual({
      input: { name: 'Nuovo', researchLineId: 'rl', connectionId: 'c1' },
    })
    expect(document.querySelector('[role="dialog"]')).toBe(null)
    expect(wrapper.find('a[href="/progetti/remoto/c1/rp2"]').text()).toBe('Nuovo')
    wrapper.unmount()
  })
})
