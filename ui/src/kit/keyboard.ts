// Keyboard paths shared by every dialog and side panel: Escape closes the innermost open layer (a
// dialog before the panel under it), an open dialog starts on its first field, keeps Tab and
// Shift+Tab among its own controls, and Enter in a field confirms it.
import { onBeforeUnmount, watch, type Ref } from 'vue'

type Closer = () => void

// Layers in the order they opened; Escape goes to the last one.
const layers: Closer[] = []

function onKeydown(event: KeyboardEvent): void {
  if (event.key !== 'Escape' || layers.length === 0 || event.defaultPrevented) return
  event.preventDefault()
  layers[layers.length - 1]!()
}

/** While `open()` is true, Escape runs `close` (unless a layer opened later takes it). */
export function useEscapeLayer(open: () => boolean, close: Closer): void {
  const closer: Closer = () => close()
  function remove(): void {
    const at = layers.indexOf(closer)
    if (at >= 0) layers.splice(at, 1)
    if (layers.length === 0) document.removeEventListener('keydown', onKeydown)
  }
  watch(
    open,
    (isOpen) => {
      if (isOpen && !layers.includes(closer)) {
        if (layers.length === 0) document.addEventListener('keydown', onKeydown)
        layers.push(closer)
      } else if (!isOpen) remove()
    },
    { immediate: true },
  )
  onBeforeUnmount(remove)
}

const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])'

export function focusablesIn(container: Element): HTMLElement[] {
  return [...container.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
    (el) => !el.hasAttribute('inert') && el.getAttribute('aria-hidden') !== 'true',
  )
}

const FIELD = /^(INPUT|SELECT|TEXTAREA)$/

/** Where the cursor goes when a dialog opens: the element its content marks with
 *  `data-autofocus`, else its first field, else its first control, else the dialog itself. */
export function initialFocus(container: HTMLElement): HTMLElement {
  const items = focusablesIn(container)
  return (
    items.find((el) => el.hasAttribute('data-autofocus')) ??
    items.find((el) => FIELD.test(el.tagName) && (el as HTMLInputElement).type !== 'hidden') ??
    items[0] ??
    container
  )
}

/** The form that Enter on `target` should submit, or null when Enter means something else
 *  there: a new line in a text area, pressing the focused button or link, or the browser's own
 *  submission from a text field of a form. A select gets nothing from the browser, so its own
 *  form is submitted for it. */
export function enterSubmits(target: EventTarget | null, container: HTMLElement): HTMLFormElement | null {
  if (!(target instanceof HTMLElement) || !container.contains(target)) return null
  if (target.isContentEditable || /^(TEXTAREA|BUTTON|A|SUMMARY)$/.test(target.tagName)) return null
  if (target instanceof HTMLInputElement) {
    if (target.form) return null
    if (/^(button|submit|reset|checkbox|radio|file|color)$/.test(target.type)) return null
  }
  // Only the field's own form: a list outside it (a member's role, say) confirms nothing.
  const form = target.closest('form')
  return form && container.contains(form) ? form : null
}

/** Which element Tab (or Shift+Tab) should move to, so focus wraps inside the dialog; null
 *  when the browser's own move stays inside anyway. */
export function wrapTarget(
  items: readonly HTMLElement[],
  active: Element | null,
  backwards: boolean,
): HTMLElement | null {
  if (items.length === 0) return null
  const first = items[0]!
  const last = items[items.length - 1]!
  const at = active ? items.indexOf(active as HTMLElement) : -1
  if (at < 0) return backwards ? last : first
  if (backwards && at === 0) return last
  if (!backwards && at === items.length - 1) return first
  return null
}

/**
 * While `open()` is true, focus stays inside the dialog that holds `anchor` (the dialog element
 * or an element of its content): its first field is focused on opening, Tab wraps around, Enter
 * in a field confirms its form, and on closing focus goes back to where it was before.
 */
// Open traps in the order they opened: only the newest one (a dialog over a dialog) moves focus.
const traps: object[] = []

export function useFocusTrap(open: () => boolean, anchor: Ref<HTMLElement | null>): void {
  const self = {}
  let trapping = false
  let before: HTMLElement | null = null
  const dialog = (): HTMLElement | null =>
    (anchor.value?.closest('[role="dialog"], [role="alertdialog"]') as HTMLElement | null) ?? anchor.value

  function onKeydown(event: KeyboardEvent): void {
    const container = dialog()
    if (!container || event.defaultPrevented || traps[traps.length - 1] !== self) return
    if (event.key === 'Tab') {
      const target = wrapTarget(focusablesIn(container), document.activeElement, event.shiftKey)
      if (!target) return
      event.preventDefault()
      target.focus()
    } else if (event.key === 'Enter' && !event.isComposing && !hasModifier(event)) {
      const form = enterSubmits(event.target, container)
      if (!form) return
      event.preventDefault()
      form.requestSubmit()
    }
  }

  function stop(): void {
    trapping = false
    document.removeEventListener('keydown', onKeydown)
    const at = traps.indexOf(self)
    if (at >= 0) traps.splice(at, 1)
  }

  function release(): void {
    stop()
    if (before?.isConnected) before.focus({ preventScroll: true })
    before = null
  }

  watch(
    [open, anchor],
    ([isOpen, element]) => {
      if (isOpen && element && !trapping) {
        trapping = true
        traps.push(self)
        before = document.activeElement as HTMLElement | null
        document.addEventListener('keydown', onKeydown)
        const container = dialog()
        if (container) initialFocus(container).focus()
      } else if (!isOpen && trapping) release()
    },
    { flush: 'post', immediate: true },
  )
  onBeforeUnmount(() => {
    stop()
    before = null
  })
}

function hasModifier(event: KeyboardEvent): boolean {
  return event.shiftKey || event.altKey || event.ctrlKey || event.metaKey
}
