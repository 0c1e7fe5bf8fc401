// Putting a theme on screen: the page's root attribute, and the desktop window's own parts.
export type Theme = 'light' | 'dark'

interface ThemeMessageWindow {
  webkit?: { messageHandlers?: { nembrelTheme?: { postMessage(theme: string): void } } }
}

/**
 * Shows `theme` on the page, and tells the desktop window, whose toolkit draws some parts over
 * the page (a select's open list, menus, the file chooser) and follows it. In a browser there
 * is nobody to tell.
 */
export function applyTheme(
  root: { setAttribute(name: string, value: string): void },
  theme: Theme,
  win: ThemeMessageWindow | undefined = globalThis as ThemeMessageWindow,
): void {
  root.setAttribute('data-theme', theme)
  try {
    win?.webkit?.messageHandlers?.nembrelTheme?.postMessage(theme)
  } catch (error) {
    console.error('nembrel: the window did not take the theme', error)
  }
}
