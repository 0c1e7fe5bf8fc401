import { describe, expect, it, vi } from 'vitest'
import { credentialsSummary, useServerWizard, type WizardDeps } from './serverWizard'

describe('credentials summary', () => {
  it('joins the fixed lines with line feeds and fills in only the port', () => {
    expect(credentialsSummary({ username: 'admin', password: 's3cr3t' }, 9000)).toBe(
      'nembrel — credenziali server condiviso\n' +
        '\n' +
        'Indirizzo del server: <indirizzo-di-questo-computer>:9000\n' +
        'Nome utente: admin\n' +
        'Password: s3cr3t\n' +
        '\n' +
        'Condividi queste informazioni con i membri del tuo gruppo di ricerca.\n' +
        'Ognuno potrà collegarsi da nembrel scegliendo "Connettiti a un progetto condiviso".',
    )
  })
})

function setup(overrides: Partial<WizardDeps> = {}) {
  const timers: Array<() => void> = []
  const deps: WizardDeps = {
    pickFolder: vi.fn(async () => '/data/lab'),
    start: vi.fn(async ({ dataDir, port }) => ({
      dataDir,
      port,
      credentials: { username: 'admin', password: 'pw' },
    })),
    copyText: vi.fn(async () => {}),
    downloadText: vi.fn(),
    finish: vi.fn(),
    leave: vi.fn(),
    schedule: (run) => timers.push(run),
    cancelScheduled: () => {},
    ...overrides,
  }
  return { wizard: useServerWizard(deps), deps, timers }
}

describe('server wizard', () => {
  it('walks folder → port → starting → summary with the chosen folder and port', async () => {
    const { wizard, deps } = setup()
    expect([wizard.step.value, wizard.port.value]).toEqual(['folder', 8420])
    await wizard.chooseFolder()
    expect([wizard.step.value, wizard.dataDir.value]).toEqual(['port', '/data/lab'])
    wizard.setPort(9100)
    wizard.setPort(Number.NaN)
    const starting = wizard.startServer()
    expect(wizard.step.value).toBe('starting')
    await starting
    expect(deps.start).toHaveBeenCalledWith({ dataDir: '/data/lab', port: 9100 })
    expect(wizard.step.value).toBe('summary')
    expect(wizard.credentials.value).toEqual({ username: 'admin', password: 'pw' })
  })

  it.each([
    ['cancelled', async () => null],
    ['failed', async () => {
      throw 'dialog failed'
    }],
  ])('stays on the folder step when the choice is %s, reporting only a failure', async (kind, pickFolder) => {
    const report = vi.fn()
    const { wizard } = setup({ pickFolder, report })
    await wizard.chooseFolder()
    expect(wizard.step.value).toBe('folder')
    expect(report.mock.calls).toEqual(kind === 'failed' ? [['folder choice', 'dialog failed']] : [])
  })

  it('can be left on every step before the server runs, and on none after', async () => {
    let answer: (r: Awaited<ReturnType<WizardDeps['start']>>) => void = () => {}
    const start = vi.fn(() => new Promise<Awaited<ReturnType<WizardDeps['start']>>>((r) => (answer = r)))
    const { wizard, deps } = setup({ start })
    const leavable: Array<[string, boolean]> = []
    const note = () => {
      leavable.push([wizard.step.value, wizard.canLeave.value])
      wizard.leave()
    }
    note()
    await wizard.chooseFolder()
    note()
    const starting = wizard.startServer()
    note()
    answer({ dataDir: '/data/lab', port: 8420, credentials: null })
    await starting
    note()
    expect(leavable).toEqual([
      ['folder', true],
      ['port', true],
      ['starting', false],
      ['summary', false],
    ])
    expect(deps.leave).toHaveBeenCalledTimes(2)
    expect(deps.finish).not.toHaveBeenCalled()
  })

  it('reaches the summary without credentials for a folder set up before', async () => {
    const { wizard, deps } = setup({ start: async () => ({ dataDir: '/d', port: 8420, credentials: null }) })
    await wizard.chooseFolder()
    await wizard.startServer()
    expect(wizard.step.value).toBe('summary')
    expect(wizard.credentials.value).toBeNull()
    await wizard.copy()
    wizard.exportText()
    expect(deps.copyText).not.toHaveBeenCalled()
    expect(deps.downloadText).not.toHaveBeenCalled()
  })

  it.each([
    ['a command failure text', 'spawn node ENOENT', 'spawn node ENOENT'],
    ['a failure without text', '', 'Errore sconosciuto'],
    ['an interface error', new Error('Porta non valida'), 'Porta non valida'],
  ])('shows %s as %s, and retry keeps folder and port', async (_, failure, message) => {
    const report = vi.fn()
    const { wizard } = setup({
      start: async () => {
        throw failure
      },
      report,
    })
    await wizard.chooseFolder()
    wizard.setPort(9200)
    await wizard.startServer()
    expect([wizard.step.value, wizard.errorMessage.value]).toEqual(['error', message])
    expect(report).not.toHaveBeenCalled()
    wizard.retry()
    expect([wizard.step.value, wizard.dataDir.value, wizard.port.value]).toEqual(['port', '/data/lab', 9200])
  })

  it('copies the summary, shows it as copied for two seconds, and exports the same text', async () => {
    const { wizard, deps, timers } = setup()
    await wizard.chooseFolder()
    await wizard.startServer()
    await wizard.copy()
    const text = credentialsSummary({ username: 'admin', password: 'pw' }, 8420)
    expect(deps.copyText).toHaveBeenCalledWith(text)
    expect(wizard.copied.value).toBe(true)
    timers.forEach((run) => run())
    expect(wizard.copied.value).toBe(false)
    wizard.exportText()
    expect(deps.downloadText).toHaveBeenCalledWith('nembrel-credenziali-server.txt', text)
    wizard.done()
    expect(deps.finish).toHaveBeenCalledOnce()
  })
})
