// @vitest-environment happy-dom
import { mount } from '@vue/test-utils'
import { describe, expect, it } from 'vitest'
import { h } from 'vue'
import ExperimentPanel from './ExperimentPanel.vue'

const experiment = { id: 'e1', title: 'Luce blu', hypothesis: 'Cresce meno', status: 'in_corso', planned_date: null }
const slotProbe = (name: string) => (props: { experiment: { id: string }; projectId: string }) =>
  h('span', { class: name }, `${name}:${props.experiment.id}:${props.projectId}`)

describe('ExperimentPanel', () => {
  it('gives every slot the experiment and the project, and sends status, scripts and close', async () => {
    const wrapper = mount(ExperimentPanel, {
      props: { experiment, projectId: 'p1' },
      slots: { tags: slotProbe('tags'), datasets: slotProbe('datasets'), attachments: slotProbe('attachments'), notes: slotProbe('notes') },
      attachTo: document.body,
    })
    for (const name of ['tags', 'datasets', 'attachments', 'notes'])
      expect(wrapper.get(`.${name}`).text()).toBe(`${name}:e1:p1`)
    const pills = wrapper.findAll('.experiment-panel__pill')
    expect(pills.map((p) => p.text())).toEqual(['Pianificato', 'In corso', 'Concluso', 'Archiviato'])
    expect(pills[1]!.attributes('aria-pressed')).toBe('true')
    await pills[1]!.trigger('click')
    await wrapper.get('button.kit-button').trigger('click')
    await wrapper.get('button[aria-label="Chiudi"]').trigger('click')
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))
    expect(wrapper.emitted('set-status')).toEqual([['in_corso']])
    expect(wrapper.emitted('open-scripts')).toHaveLength(1)
    expect(wrapper.emitted('close')).toHaveLength(2)
    wrapper.unmount()
  })

  it('a shared project has neither datasets nor scripts', () => {
    const wrapper = mount(ExperimentPanel, {
      props: { experiment, projectId: 'p1', remote: true },
      slots: { datasets: slotProbe('datasets'), notes: slotProbe('notes') },
    })
    expect(wrapper.find('.datasets').exists()).toBe(false)
    expect(wrapper.text()).not.toContain('Script collegati')
    expect(wrapper.text()).not.toContain('Dataset')
    expect(wrapper.find('.notes').exists()).toBe(true)
    wrapper.unmount()
  })
})
