import { describe, expect, it, vi } from 'vitest'
import {
  chosenPath,
  createThumbnails,
  dialogUse,
  matchesFilters,
  storedFolderMemory,
  typedTarget,
  useHostFileDialog,
  visibleEntries,
} from './hostFileDialog'
import { memoryStorage } from './storage'
import type { DirListing, HostDialogChannel, HostDialogRequest } from './transport'

const entries = [
  { name: 'b.nembrel', kind: 'file' as const },
  { name: 'zeta', kind: 'dir' as const },
  { name: 'A.NEMBREL', kind: 'file' as const },
  { name: 'notes.txt', kind: 'file' as const },
  { name: 'alpha', kind: 'dir' as const },
]
const backups = [{ name: 'nembrel backup', extensions: ['nembrel'] }]

describe('host file dialog logic', () => {
  it.each([
    ['x.nembrel', backups, true],
    ['x.NEMBREL', backups, true],
    ['x.nembrel.txt', backups, false],
    ['nembrel', backups, false],
    ['x.csv', [{ name: 'tutti', extensions: ['*'] }], true],
    ['x.csv', undefined, true],
    ['x.R', [{ name: 'script', extensions: ['py', 'r'] }], true],
  ])('%s passes %j: %s', (name, filters, expected) => {
    expect(matchesFilters(name, filters)).toBe(expected)
  })

  it('lists folders first, then only the files the dialog accepts', () => {
    const open: HostDialogRequest = { id: 'd', kind: 'open-file', filters: backups }
    expect(visibleEntries(entries, open).map((e) => e.name)).toEqual([
      'alpha',
      'zeta',
      'A.NEMBREL',
      'b.nembrel',
    ])
    const folder: HostDialogRequest = { id: 'd', kind: 'open-folder' }
    expect(visibleEntries(entries, folder).map((e) => e.name)).toEqual(['alpha', 'zeta'])
  })

  it.each([
    ['open-folder', '/home/u', null, '', '/home/u'],
    ['open-file', '/home/u', null, '', null],
    ['open-file', '/home/u/', 'a.nembrel', '', '/home/u/a.nembrel'],
    ['save-file', '/', null, ' out.nembrel ', '/out.nembrel'],
    ['save-file', '/tmp', null, '   ', null],
    ['save-file', '/tmp', null, 'a/b', null],
  ] as const)('%s in %s (file %s, name %j) answers %s', (kind, dir, file, name, expected) => {
    expect(chosenPath({ id: 'd', kind }, dir, file, name)).toBe(expected)
  })
})

function fakeChannel(listings: Record<string, DirListing>) {
  let show: ((r: HostDialogRequest) => void) | null = null
  const answers: Array<[string, string | null]> = []
  const listed: string[] = []
  const channel: HostDialogChannel = {
    onRequest(handler) {
      show = handler
      return () => (show = null)
    },
    async list(_id, path) {
      listed.push(path)
      const listing = listings[path]
      if (!listing) throw 'not allowed'
      return listing
    },
    async answer(id, path) {
      answers.push([id, path])
      if (path === '/rifiutato') throw 'HTTP 409'
    },
  }
  return { channel, answers, listed, request: (r: HostDialogRequest) => show?.(r) }
}

const tick = () => new Promise((r) => setTimeout(r, 0))

describe('useHostFileDialog', () => {
  const home: DirListing = {
    path: '/home/u',
    parent: '/home',
    entries: [
      { name: 'dati', kind: 'dir' },
      { name: 'a.nembrel', kind: 'file' },
    ],
  }
  const dati: DirListing = { path: '/home/u/dati', parent: '/home/u', entries: [] }

  it('starts at home, walks into folders and answers the chosen folder once', async () => {
    const fake = fakeChannel({ '': home, '/home/u/dati': dati })
    const dialog = useHostFileDialog(fake.channel)
    fake.request({ id: 'd1', kind: 'open-folder' })
    await tick()
    expect(dialog.listing.value?.path).toBe('/home/u')
    dialog.chooseEntry({ name: 'dati', kind: 'dir' })
    await tick()
    expect(dialog.answerPath.value).toBe('/home/u/dati')
    await dialog.confirm()
    await dialog.confirm()
    await dialog.cancel()
    expect(fake.answers).toEqual([['d1', '/home/u/dati']])
    expect(dialog.request.value).toBeNull()
  })

  it('proposes the default name when saving and answers null on cancel', async () => {
    const fake = fakeChannel({ '/start': { ...home, path: '/start' } })
    const dialog = useHostFileDialog(fake.channel)
    fake.request({ id: 'd2', kind: 'save-file', defaultName: 'Progetto.nembrel', startDir: '/start' })
    await tick()
    expect(fake.listed).toEqual(['/start'])
    expect(dialog.answerPath.value).toBe('/start/Progetto.nembrel')
    await dialog.cancel()
    expect(fake.answers).toEqual([['d2', null]])
  })

  it('keeps the dialog open and says so when a folder cannot be listed', async () => {
    const fake = fakeChannel({ '': home })
    const dialog = useHostFileDialog(fake.channel)
    fake.request({ id: 'd3', kind: 'open-file', filters: backups })
    await tick()
    dialog.chooseEntry({ name: 'dati', kind: 'dir' })
    await tick()
    expect(dialog.failed.value).toBe(true)
    expect(dialog.listing.value?.path).toBe('/home/u')
    dialog.chooseEntry({ name: 'a.nembrel', kind: 'file' })
    await dialog.confirm()
    expect(fake.answers).toEqual([['d3', '/home/u/a.nembrel']])
  })

  it('reports an answer the host refused, since nothing else would show it', async () => {
    const fake = fakeChannel({ '/': { path: '/rifiutato', parent: null, entries: [] } })
    const report = vi.fn()
    const dialog = useHostFileDialog(fake.channel, report)
    fake.request({ id: 'd4', kind: 'open-folder', startDir: '/' })
    await tick()
    await dialog.confirm()
    expect(report).toHaveBeenCalledWith('dialog answer', 'HTTP 409')
    expect(dialog.request.value).toBeNull()
  })

  it('opens each use in the folder it was last answered from, and hides dot files unless asked', async () => {
    const memory = storedFolderMemory(memoryStorage())
    const dotted: DirListing = {
      ...home,
      entries: [...home.entries, { name: '.config', kind: 'dir' }, { name: '.bozza.nembrel', kind: 'file' }],
    }
    const fake = fakeChannel({ '': dotted, '/home/u/dati': dati, '/altro': { ...dati, path: '/altro' } })
    const dialog = useHostFileDialog(fake.channel, vi.fn(), memory)
    const backup = { kind: 'open-file' as const, filters: backups }

    fake.request({ id: 'a', ...backup })
    await tick()
    expect(dialog.entries.value.map((e) => e.name)).toEqual(['dati', 'a.nembrel'])
    dialog.showHidden.value = true
    expect(dialog.entries.value.map((e) => e.name)).toEqual(['.config', 'dati', '.bozza.nembrel', 'a.nembrel'])
    dialog.chooseEntry({ name: 'dati', kind: 'dir' })
    await tick()
    await dialog.cancel() // a cancelled dialog teaches nothing
    fake.request({ id: 'b', ...backup })
    await tick()
    expect(fake.listed.at(-1)).toBe('')
    dialog.chooseEntry({ name: 'dati', kind: 'dir' })
    await tick()
    dialog.selectedFile.value = 'x.nembrel'
    await dialog.confirm()

    fake.request({ id: 'c', ...backup })
    await tick()
    expect(fake.listed.at(-1)).toBe('/home/u/dati')
    await dialog.cancel()
    // Another use keeps its own start; a folder the command proposes wins over memory.
    fake.request({ id: 'd', kind: 'open-folder' })
    await tick()
    expect(fake.listed.at(-1)).toBe('')
    await dialog.cancel()
    fake.request({ id: 'e', ...backup, startDir: '/altro' })
    await tick()
    expect(fake.listed.at(-1)).toBe('/altro')
  })

  it('goes where the path field says and selects a file named there', async () => {
    const fake = fakeChannel({ '': home, '/home/u': home, '/home/u/a.nembrel': home })
    const dialog = useHostFileDialog(fake.channel, vi.fn(), storedFolderMemory(memoryStorage()))
    fake.request({ id: 'f', kind: 'open-file', filters: backups })
    await tick()
    expect(dialog.pathText.value).toBe('/home/u')
    dialog.pathText.value = '/home/u/a.nembrel'
    await dialog.goToTyped()
    expect(dialog.answerPath.value).toBe('/home/u/a.nembrel')
  })

  it.each([
    ['/home/u/a.csv', '/home/u', 'a.csv'],
    ['/home/u/', '/home/u', null],
    ['/home/u/x/y.csv', '/home/u', null],
    ['/a.csv', '/', 'a.csv'],
    ['/elsewhere/a.csv', '/home/u', null],
  ])('typed %s listed as %s names %s', (typed, listed, name) => {
    expect(typedTarget(typed, listed)).toBe(name)
  })

  it('tells uses apart by kind, title and extensions', () => {
    const uses = new Set([
      dialogUse({ id: '1', kind: 'open-file', filters: backups }),
      dialogUse({ id: '2', kind: 'open-file', filters: [{ name: 'x', extensions: ['NEMBREL'] }] }),
      dialogUse({ id: '3', kind: 'open-file', title: 'Aggiungi allegato' }),
      dialogUse({ id: '4', kind: 'save-file', filters: backups }),
      dialogUse({ id: '5', kind: 'open-folder' }),
    ])
    expect(uses.size).toBe(4)
  })

  it('shows thumbnails of the images only, and releases those of a folder left', async () => {
    const made: string[] = []
    const revoked: string[] = []
    const fetched: string[] = []
    const thumbs = createThumbnails({
      fetch: async (path) => {
        fetched.push(path)
        if (path.endsWith('rotta.png')) throw 'HTTP 415'
        return new Blob(['x'])
      },
      makeUrl: () => {
        made.push(`blob:${made.length}`)
        return made.at(-1)!
      },
      revoke: (url) => revoked.push(url),
    })
    thumbs.load('/foto', [
      { name: 'a.PNG', kind: 'file' },
      { name: 'rotta.png', kind: 'file' },
      { name: 'b.jpg', kind: 'dir' },
      { name: 'note.txt', kind: 'file' },
    ])
    await tick()
    expect(fetched).toEqual(['/foto/a.PNG', '/foto/rotta.png'])
    expect(thumbs.urls.value).toEqual({ 'a.PNG': 'blob:0' })
    thumbs.load('/altro', [])
    expect(revoked).toEqual(['blob:0'])
    expect(thumbs.urls.value).toEqual({})
  })
})
