// The chart colours of the current theme, read from the style tokens each time a chart is built.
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
  }
}

export function backgroundColor(root: HTMLElement = document.documentElement): string {
  return getComputedStyle(root).getPropertyValue('--color-bg').trim()
}
