// The colour theme. The pre-load script (public/theme-preload.js) sets the root attribute
// before the first paint; this service takes over once the workspace opens, correcting a
// stored value it does not recognise and persisting every change.
import { readonly, ref, type Ref } from 'vue'
import { shareSetting } from './sharedSettings'
import { pageStorage } from './storage'
import { applyTheme, type Theme } from './themeApply'

export type { Theme } from './themeApply'
export const THEME_KEY = 'nembrel-theme'

export interface ThemeEnvironment {
  storage: Storage
  prefersDark(): boolean
  root: HTMLElement
}

function browserEnvironment(): ThemeEnvironment {
  return {
    storage: pageStorage(),
    prefersDark: () => window.matchMedia?.('(prefers-color-scheme: dark)').matches ?? false,
    root: document.documentElement,
  }
}

export interface ThemeService {
  theme: Readonly<Ref<Theme>>
  toggle(): void
  set(theme: Theme): void
}

export function readInitialTheme(env: ThemeEnvironment): Theme {
  const stored = env.storage.getItem(THEME_KEY)
  if (stored === 'light' || stored === 'dark') return stored
  return env.prefersDark() ? 'dark' : 'light'
}

export function createThemeService(env: ThemeEnvironment = browserEnvironment()): ThemeService {
  const theme = ref<Theme>(readInitialTheme(env))
  const apply = (value: Theme) => applyTheme(env.root, value)
  apply(theme.value)

  function set(value: Theme): void {
    theme.value = value
    shareSetting(THEME_KEY, value, env.storage)
    apply(value)
  }

  return {
    theme: readonly(theme),
    set,
    toggle() {
      set(theme.value === 'dark' ? 'light' : 'dark')
    },
  }
}

let shared: ThemeService | null = null

/** Created by the workspace shell; before that only the pre-load script has run. */
export function useThemeService(): ThemeService {
  shared ??= createThemeService()
  return shared
}
