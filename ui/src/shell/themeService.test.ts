// @vitest-environment happy-dom
import { describe, expect, it, vi } from 'vitest'
import { createThemeService, readInitialTheme, THEME_KEY, type ThemeEnvironment } from './themeService'
import preloadSource from '../../public/theme-preload.js?raw'
import { memoryStorage } from './storage'

function themeEnv(stored: string | null, prefersDark: boolean): ThemeEnvironment {
  return {
    storage: memoryStorage(stored === null ? {} : { [THEME_KEY]: stored }),
    prefersDark: () => prefersDark,
    root: document.createElement('html'),
  }
}

describe('ThemeService', () => {
  it.each([
    ['light', false, 'light'],
    ['light', true, 'light'],
    ['dark', false, 'dark'],
    [null, true, 'dark'],
    [null, false, 'light'],
    ['sepia', true, 'dark'],
    ['sepia', false, 'light'],
    ['', true, 'dark'],
  ])('stored %j with system dark=%s starts as %s', (stored, prefersDark, expected) => {
    expect(readInitialTheme(themeEnv(stored, prefersDark))).toBe(expected)
  })

  it('applies the initial theme at once and replaces an unknown applied value', () => {
    const env = themeEnv('sepia', true)
    env.root.setAttribute('data-theme', 'sepia')
    createThemeService(env)
    expect(env.root.getAttribute('data-theme')).toBe('dark')
  })

  it('toggles, stores and applies the new theme', () => {
    const env = themeEnv(null, false)
    const service = createThemeService(env)
    service.toggle()
    expect(service.theme.value).toBe('dark')
    expect(env.storage.getItem(THEME_KEY)).toBe('dark')
    expect(env.root.getAttribute('data-theme')).toBe('dark')
    service.toggle()
    expect(env.storage.getItem(THEME_KEY)).toBe('light')
    expect(env.root.getAttribute('data-theme')).toBe('light')
  })
})

describe('theme pre-load script', () => {
  function runPreload(stored: string | null, prefersDark: boolean): string | null {
    if (stored === null) localStorage.removeItem(THEME_KEY)
    else localStorage.setItem(THEME_KEY, stored)
    const matchMedia = (q: string) => ({ matches: prefersDark && q.includes('dark') })
    document.documentElement.removeAttribute('data-theme')
    new Function('window', 'document', preloadSource)({ localStorage, matchMedia }, document)
    return document.documentElement.getAttribute('data-theme')
  }

  it.each([
    ['light', true, 'light'],
    ['sepia', false, 'sepia'],
    [null, true, 'dark'],
    [null, false, 'light'],
  ])('stored %j with system dark=%s sets %s', (stored, prefersDark, expected) => {
    expect(runPreload(stored, prefersDark)).toBe(expected)
  })
})

describe('the theme and the desktop window', () => {
  it('tells the window which theme the page shows, and nothing breaks in a browser', async () => {
    const { applyTheme } = await import('./themeApply')
    const root = { setAttribute: vi.fn() }
    const postMessage = vi.fn()
    applyTheme(root, 'dark', { webkit: { messageHandlers: { nembrelTheme: { postMessage } } } })
    applyTheme(root, 'light', {})
    expect(postMessage.mock.calls).toEqual([['dark']])
    expect(root.setAttribute.mock.calls).toEqual([
      ['data-theme', 'dark'],
      ['data-theme', 'light'],
    ])
  })
})
