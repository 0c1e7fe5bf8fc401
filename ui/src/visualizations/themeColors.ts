// The chart colours of the current theme, read from the style tokens each time a chart is built.
import { onBeforeUnmount, ref, type Ref } from 'vue'
import type { ThemeColors } from './chartOption'

export function readThemeColors(root: HTMLElement = document.documentElement): ThemeColors {
  const style = getComputedStyle(root)
  const token = (name: string) => style.getPropertyValue(name).trim()
  return {
    accent: token('--color-accent'),
    teal: token('--color-teal'),
    textPrimary: token('--color-text-primary'),
    textSecondary: token('--color-text-secondary'),
    border: token('--color-border'),
    borderStrong: token('--color-border-strong'),
    surface: token('--color-surface'),
    coral: token('--color-coral'),
    sage: token('--color-sage'),
  }
}

/** A counter that moves each time the theme changes, so a computed chart description that
 *  reads it is built again in the new theme's colours. */
export function useThemeTick(root: HTMLElement = document.documentElement): Ref<number> {
  const tick = ref(0)
  const observer = new MutationObserver(() => tick.value++)
  observer.observe(root, { attributes: true, attributeFilter: ['data-theme'] })
  onBeforeUnmount(() => observer.disconnect())
  return tick
}
