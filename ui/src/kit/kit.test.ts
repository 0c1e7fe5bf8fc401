// @vitest-environment happy-dom
import { mount } from '@vue/test-utils'
import { afterEach, describe, expect, it } from 'vitest'
import { h, nextTick } from 'vue'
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

  // A dialog with a form: a text field, a select, a text area, and its buttons.
  function formDialog(open = true) {
    const submitted: string[] = []
    const wrapper = mount(KitModal, {
      props: { open, title: 'Nuovo progetto' },
      slots: {
        default: () =>
          h('form', { onSubmit: (e: Event) => (e.preventDefault(), submitted.push('submit')) }, [
            h('input', { id: 'name' }),
            h('select', { id: 'line' }, [h('option', 'a')]),
            h('textarea', { id: 'notes' }),
            h('button', { type: 'button', id: 'cancel' }, 'Annulla'),
            h('button', { type: 'submit', id: 'ok' }, 'Crea'),
          ]),
      },
      attachTo: document.body,
    })
    return { wrapper, submitted }
  }
  const byId = (id: string) => document.getElementById(id) as HTMLElement
  const press = (target: Element, key: string, init: KeyboardEventInit = {}) => {
    const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...init })
    target.dispatchEvent(event)
    return event
  }

  it('Modal puts the cursor in its first field and gives focus back on closing', async () => {
    const opener = document.body.appendChild(document.createElement('button'))
    opener.focus()
    const { wrapper } = formDialog(false)
    await wrapper.setProps({ open: true })
    await nextTick()
    expect(document.activeElement?.id).toBe('name')
    await wrapper.setProps({ open: false })
    await nextTick()
    expect(document.activeElement).toBe(opener)
    wrapper.unmount()
  })

  it('Modal keeps Tab inside and reports Escape as close', async () => {
    const { wrapper } = formDialog()
    await nextTick()
    byId('ok').focus()
    expect(press(byId('ok'), 'Tab').defaultPrevented).toBe(true)
    expect(document.activeElement?.id).toBe('name')
    press(byId('name'), 'Tab', { shiftKey: true })
    expect(document.activeElement?.id).toBe('ok')
    press(byId('name'), 'Escape')
    expect(wrapper.emitted('close')).toHaveLength(1)
    wrapper.unmount()
  })

  it.each([
    ['a select confirms the form', 'line', {}, 1],
    ['a text area takes a new line', 'notes', {}, 0],
    ['a button presses itself', 'cancel', {}, 0],
    ['Shift+Enter is left alone', 'line', { shiftKey: true }, 0],
  ] as const)('Enter in %s', async (_, id, init, submits) => {
    const { wrapper, submitted } = formDialog()
    await nextTick()
    byId(id).focus()
    press(byId(id), 'Enter', init)
    expect(submitted).toHaveLength(submits)
    wrapper.unmount()
  })

  it('Enter in a list outside the form submits nothing', async () => {
    const submitted: string[] = []
    const wrapper = mount(KitModal, {
      props: { open: true },
      slots: {
        default: () => [
          h('select', { id: 'role' }, [h('option', 'a')]),
          h('form', { onSubmit: (e: Event) => (e.preventDefault(), submitted.push('submit')) }, [
            h('input', { id: 'user' }),
            h('button', { type: 'submit' }, 'Invita'),
          ]),
        ],
      },
      attachTo: document.body,
    })
    await nextTick()
    press(byId('role'), 'Enter')
    expect(submitted).toEqual([])
    wrapper.unmount()
  })

  it('Escape closes only the newest of two open modals', async () => {
    const under = mount(KitModal, { props: { open: true }, attachTo: document.body })
    const over = mount(KitModal, {
      props: { open: true },
      slots: { default: () => h('input', { id: 'top' }) },
      attachTo: document.body,
    })
    await nextTick()
    expect(document.activeElement?.id).toBe('top')
    press(byId('top'), 'Escape')
    expect(over.emitted('close')).toHaveLength(1)
    expect(under.emitted('close')).toBeUndefined()
    over.unmount()
    press(document.body, 'Escape')
    expect(under.emitted('close')).toHaveLength(1)
    under.unmount()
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
