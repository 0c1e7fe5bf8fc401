// @vitest-environment happy-dom
import { mount } from '@vue/test-utils'
import { afterEach, describe, expect, it } from 'vitest'
import { h } from 'vue'
import KitButton from './KitButton.vue'
import KitModal from './KitModal.vue'
import KitTextInput from './KitTextInput.vue'

afterEach(() => {
  document.body.innerHTML = ''
})

describe('kit components', () => {
  it('Modal emits close for a click on the scrim only, and never hides itself', async () => {
    const wrapper = mount(KitModal, {
      props: { open: true, title: 'Nuovo progetto' },
      slots: { default: () => h('button', { id: 'inside' }, 'x') },
      attachTo: document.body,
    })
    ;(document.getElementById('inside') as HTMLElement).click()
    ;(document.querySelector('.kit-modal__dialog') as HTMLElement).click()
    expect(wrapper.emitted('close')).toBeUndefined()
    ;(document.querySelector('.kit-modal__scrim') as HTMLElement).click()
    expect(wrapper.emitted('close')).toHaveLength(1)
    expect(document.querySelector('.kit-modal__dialog')).not.toBeNull()
    expect(document.querySelector('h3')?.textContent).toBe('Nuovo progetto')
    wrapper.unmount()
  })

  it('Modal shows nothing while closed and no heading without a title', () => {
    const closed = mount(KitModal, { props: { open: false }, attachTo: document.body })
    expect(document.querySelector('.kit-modal__scrim')).toBeNull()
    closed.unmount()
    const untitled = mount(KitModal, { props: { open: true }, attachTo: document.body })
    expect(document.querySelector('.kit-modal__dialog h3')).toBeNull()
    untitled.unmount()
  })

  it.each([
    [{ label: '', hint: '' }, 0, 0],
    [{ label: 'Nome progetto', hint: '' }, 1, 0],
    [{ label: '', hint: 'Te lo fornisce chi gestisce il laboratorio' }, 0, 1],
  ])('TextInput %j shows %i label(s) and %i hint(s)', (props, labels, hints) => {
    const wrapper = mount(KitTextInput, { props })
    expect(wrapper.findAll('label')).toHaveLength(labels)
    expect(wrapper.findAll('.kit-text-input__hint')).toHaveLength(hints)
    expect(wrapper.findAll('input')).toHaveLength(1)
  })

  it('TextInput reports every keystroke to its owner', async () => {
    const wrapper = mount(KitTextInput, { props: { value: 'a' } })
    const input = wrapper.find('input')
    expect((input.element as HTMLInputElement).value).toBe('a')
    await input.setValue('ab')
    expect(wrapper.emitted('update:value')).toEqual([['ab']])
  })

  it('Button is a plain button by default and passes disabled on', () => {
    const wrapper = mount(KitButton, { props: { disabled: true }, slots: { default: 'Invita' } })
    const button = wrapper.find('button')
    expect(button.attributes('type')).toBe('button')
    expect(button.classes()).toContain('kit-button--primary')
    expect(button.element.disabled).toBe(true)
  })
})
