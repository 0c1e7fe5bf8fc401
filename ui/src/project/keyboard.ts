// Keyboard paths of the project views: Escape closes the innermost open layer (a dialog before
// the panel under it), and an open dialog keeps Tab and Shift+Tab among its own controls.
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
 * While `open()` is true, focus stays inside the dialog that holds `anchor` (an element of the
 * dialog's content): the first field is focused on opening, Tab wraps around, and on closing
 * focus goes back to where it was before.
 */
export function useFocusTrap(open: () => boolean, anchor: Ref<HTMLElement | null>): void {
  let trapping = false
  let before: HTMLElement | null = null
  const dialog = () => anchor.value?.closest('[role="dialog"]') ?? anchor.value

  function onKeydown(event: KeyboardEvent): void {
    const container = dialog()
    if (event.key !== 'Tab' || !container) return
    const target = wrapTarget(focusablesIn(container), document.activeElement, event.shiftKey)
    if (!target) return
    event.preventDefault()
    target.focus()
  }

  function release(): void {
    trapping = false
    document.removeEventListener('keydown', onKeydown)
    if (before?.isConnected) before.focus()
    before = null
  }

  watch(
    [open, anchor],
    ([isOpen, element]) => {
      if (isOpen && element && !trapping) {
        trapping = true
        before = document.activeElement as HTMLElement | null
        document.addEventListener('keydown', onKeydown)
        const container = dialog()
        if (container) focusablesIn(container)[0]?.focus()
      } else if (!isOpen && trapping) release()
    },
    { flush: 'post', immediate: true },
  )
  onBeforeUnmount(() => {
    trapping = false
    document.removeEventListener('keydown', onKeydown)
    before = null
  })
}
