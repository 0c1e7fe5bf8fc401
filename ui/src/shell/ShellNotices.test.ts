// @vitest-environment happy-dom
import { mount } from '@vue/test-utils'
import { describe, expect, it, vi } from 'vitest'
import ShellNotices from './ShellNotices.vue'
import { useNotices } from './notices'

describe('notices on screen', () => {
  it('"Riprova" runs its action once and closes the notice; a click elsewhere only closes it', async () => {
    const notices = useNotices()
    notices.clear()
    const wrapper = mount(ShellNotices)
    const retry = vi.fn()
    notices.show('Operazione non riuscita', 'Server non raggiungibile', 'failure', { label: 'Riprova', run: retry })
    notices.show('Operazione non riuscita', 'disk full', 'failure')
    await wrapper.vm.$nextTick()
    const shown = () =>
      wrapper
        .findAll('.shell-notice')
        .map((n) => [n.get('.shell-notice__detail').text(), n.findAll('.shell-notice__action').map((a) => a.text())[0] ?? null])
    expect(shown()).toEqual([
      ['Server non raggiungibile', 'Riprova'],
      ['disk full', null],
    ])

    await wrapper.get('.shell-notice__action').trigger('click')
    expect(retry).toHaveBeenCalledTimes(1)
    expect(notices.notices.value.map((n) => n.detail)).toEqual(['disk full'])

    await wrapper.get('.shell-notice__body').trigger('click')
    expect(notices.notices.value).toEqual([])
    wrapper.unmount()
  })
})
