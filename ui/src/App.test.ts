// @vitest-environment happy-dom
import { flushPromises, mount } from '@vue/test-utils'
import { describe, expect, it } from 'vitest'
import { createMemoryHistory } from 'vue-router'
import App from './App.vue'
import { installBridge } from './shell/bridge'
import { createFakeTransport } from './shell/fakeTransport'
import { createAppRouter } from './shell/router'

describe('failure notices in the running app', () => {
  it('shows a failed load and a failed creation as notices, leaving the dialog open with its input', async () => {
    const transport = createFakeTransport()
    transport.respond('project_list', () => {
      throw 'file is not a database'
    })
    transport.respond('research_line_list', [])
    transport.respond('connections_list', [])
    transport.respond('research_line_create', () => {
      throw 'disk full'
    })
    installBridge(transport)
    const router = createAppRouter(createMemoryHistory(), () => true)
    await router.push('/progetti')
    const wrapper = mount(App, { global: { plugins: [router] } })
    await flushPromises()
    await flushPromises()

    const notices = () =>
      wrapper
        .findAll('[role="status"] .shell-notice')
        .map((n) => `${n.get('.shell-notice__title').text()} / ${n.get('.shell-notice__detail').text()}`)
    expect(notices()).toEqual(['Operazione non riuscita / file is not a database'])
    // A line list that failed to load does not claim to be empty; this one loaded empty.
    expect(wrapper.text()).toContain('Nessuna linea di ricerca ancora.')

    await wrapper.get('button[aria-label="Nuova linea di ricerca"]').trigger('click')
    const dialog = document.querySelector('[role="dialog"]')!
    const name = dialog.querySelector('input')!
    name.value = 'Linea nuova'
    name.dispatchEvent(new Event('input'))
    dialog.querySelector('form')!.dispatchEvent(new Event('submit'))
    await flushPromises()
    expect(document.querySelector('[role="dialog"]')?.getAttribute('aria-label')).toBe('Nuova linea di ricerca')
    expect(document.querySelector<HTMLInputElement>('[role="dialog"] input')!.value).toBe('Linea nuova')
    expect(notices()).toEqual([
      'Operazione non riuscita / file is not a database',
      'Operazione non riuscita / disk full',
    ])

    await wrapper.get('[role="status"] .shell-notice').trigger('click')
    await flushPromises()
    expect(notices()).toEqual(['Operazione non riuscita / disk full'])
    wrapper.unmount()
  })
})
