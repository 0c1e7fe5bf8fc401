import { afterEach, describe, expect, it, vi } from 'vitest'
import { resetSharedSettings, shareSetting, sharedSetting, syncSharedSettings } from './sharedSettings'
import { memoryStorage } from './storage'

function fakeApi(stored: Record<string, string> | 'down') {
  const file = stored === 'down' ? {} : { ...stored }
  const sets: Array<[string, string]> = []
  return {
    file,
    sets,
    api: {
      get: async () => {
        if (stored === 'down') throw 'Errore di rete'
        return { ...file }
      },
      set: async (key: string, value: string) => {
        sets.push([key, value])
        Object.assign(file, { [key]: value })
        return { ...file }
      },
    },
  }
}

describe('settings shared by the window and browser mode', () => {
  afterEach(resetSharedSettings)

  it('takes the file over the page, sends what only the page knew, and applies the theme', async () => {
    const fake = fakeApi({ 'nembrel-theme': 'dark' })
    const storage = memoryStorage({ 'nembrel-theme': 'light', 'nembrel-onboarded': 'true' })
    const root = { setAttribute: vi.fn() }
    await syncSharedSettings(fake.api, storage, root)
    expect(storage.getItem('nembrel-theme')).toBe('dark')
    expect(root.setAttribute).toHaveBeenCalledWith('data-theme', 'dark')
    expect(fake.sets).toEqual([['nembrel-onboarded', 'true']])

    // A second host starting later with an empty storage finds both.
    const other = memoryStorage()
    await syncSharedSettings(fakeApi(fake.file).api, other, null)
    expect(other.getItem('nembrel-onboarded')).toBe('true')
    expect(other.getItem('nembrel-theme')).toBe('dark')
  })

  it('writes changes to both, sends an unchanged value once, and keeps working without the back end', async () => {
    const fake = fakeApi({})
    const storage = memoryStorage()
    await syncSharedSettings(fake.api, storage, null)
    shareSetting('nembrel-theme', 'light', storage)
    shareSetting('nembrel-theme', 'light', storage)
    shareSetting('nembrel-script-folder:e1', '/home/u/script')
    expect(fake.sets).toEqual([
      ['nembrel-theme', 'light'],
      ['nembrel-script-folder:e1', '/home/u/script'],
    ])
    expect(sharedSetting('nembrel-script-folder:e1')).toBe('/home/u/script')

    resetSharedSettings()
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const local = memoryStorage({ 'nembrel-onboarded': 'true' })
    await syncSharedSettings(fakeApi('down').api, local, null)
    expect(local.getItem('nembrel-onboarded')).toBe('true')
    shareSetting('nembrel-theme', 'dark', local)
    expect(local.getItem('nembrel-theme')).toBe('dark')
  })
})
