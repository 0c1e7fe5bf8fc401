// Settings the desktop window and browser mode share. Each web view has a storage of its own,
// so the interface keeps its settings in a small file of the back end's data folder and uses
// the page's storage only as a cache that the first paint can read synchronously (the theme's
// pre-load script, the guards).
//
// At start `syncSharedSettings` reconciles the two once: a value in the file wins and is
// copied into the page's storage; a value only the page has (set before this file existed) is
// sent to the file. Later changes go to both through `shareSetting`. When the back end cannot
// be reached the page's storage alone serves, as before.
import { pageStorage } from './storage'
import { applyTheme } from './themeApply'

export interface SettingsApi {
  get(): Promise<Record<string, string>>
  set(key: string, value: string): Promise<unknown>
}

/** The keys whose page-storage value mirrors the shared file. */
export const SHARED_KEYS = ['nembrel-theme', 'nembrel-onboarded'] as const

let api: SettingsApi | null = null
let shared: Record<string, string> = {}

export async function syncSharedSettings(
  settings: SettingsApi,
  storage: Storage = pageStorage(),
  root: { setAttribute(name: string, value: string): void } | null = globalThis.document?.documentElement ?? null,
): Promise<void> {
  api = settings
  try {
    shared = await settings.get()
  } catch (failure) {
    console.error('nembrel: shared settings unavailable, this window keeps its own', failure)
    shared = {}
    return
  }
  for (const key of SHARED_KEYS) {
    const stored = shared[key]
    const local = storage.getItem(key)
    if (stored !== undefined) {
      if (stored !== local) storage.setItem(key, stored)
    } else if (local !== null) {
      shared[key] = local
      void settings.set(key, local).catch((f: unknown) => console.error('nembrel: setting', f))
    }
  }
  const theme = shared['nembrel-theme']
  if (root && (theme === 'light' || theme === 'dark')) applyTheme(root, theme)
}

/** A shared setting's value as last read or written, or null. */
export function sharedSetting(key: string): string | null {
  return shared[key] ?? null
}

/** Stores a setting for every host; the page's storage, if given, keeps its cached copy. */
export function shareSetting(key: string, value: string, storage?: Storage): void {
  storage?.setItem(key, value)
  if (shared[key] === value) return
  shared = { ...shared, [key]: value }
  void api?.set(key, value).catch((f: unknown) => console.error('nembrel: setting', f))
}

/** For tests: forget what the last sync read. */
export function resetSharedSettings(): void {
  api = null
  shared = {}
}
