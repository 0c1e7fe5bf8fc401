import { describe, expect, it, vi } from 'vitest'
import { useNotices } from '../shell/notices'
import { CONNECTION_FALLBACK, connectionInput, serverUrl, useOnboarding } from './onboarding'

describe('server address', () => {
  it.each([
    ['lab.example.org:8420', 'http://lab.example.org:8420'],
    ['192.168.1.4:8420', 'http://192.168.1.4:8420'],
    ['http://lab:1', 'http://lab:1'],
    ['https://lab.example.org', 'https://lab.example.org'],
    ['httpsrv.lab:8420', 'http://httpsrv.lab:8420'],
    ['HTTPS://Lab.example.org', 'HTTPS://Lab.example.org'],
  ])('%s becomes %s', (address, url) => {
    expect(serverUrl(address)).toBe(url)
  })
})

describe('connection record', () => {
  const base = { mode: 'login' as const, address: ' lab:8420 ', username: ' m.rossi ', password: ' pw ', displayName: '' }

  it.each([
    ['a complete login', base, { name: 'lab:8420', url: 'http://lab:8420', username: 'm.rossi', password: ' pw ' }],
    ['a password of blanks', { ...base, password: '   ' }, { name: 'lab:8420', url: 'http://lab:8420', username: 'm.rossi', password: '   ' }],
    ['a display name in login mode', { ...base, displayName: 'Maria' }, { name: 'lab:8420', url: 'http://lab:8420', username: 'm.rossi', password: ' pw ' }],
    ['a register with display name', { ...base, mode: 'register' as const, displayName: ' Maria Rossi ' }, { name: 'lab:8420', url: 'http://lab:8420', username: 'm.rossi', password: ' pw ', displayName: 'Maria Rossi' }],
    ['a register with blank display name', { ...base, mode: 'register' as const, displayName: '  ' }, { name: 'lab:8420', url: 'http://lab:8420', username: 'm.rossi', password: ' pw ' }],
    ['a blank address', { ...base, address: '  ' }, null],
    ['a blank user name', { ...base, username: '  ' }, null],
    ['an empty password', { ...base, password: '' }, null],
  ])('%s', (_, form, expected) => {
    expect(connectionInput(form)).toEqual(expected)
  })
})

describe('onboarding flow', () => {
  function setup(outcome: 'ok' | 'text' | 'error' | 'silent') {
    const connection = { id: 'c', name: 'lab', url: 'http://lab', username: 'u' }
    const answer = async () => {
      if (outcome === 'text') throw 'Credenziali non valide'
      if (outcome === 'error') throw new Error('Indirizzo non valido')
      if (outcome === 'silent') throw ''
      return connection
    }
    const deps = {
      login: vi.fn(answer),
      register: vi.fn(answer),
      completeOnboarding: vi.fn(),
      openWorkspace: vi.fn(),
    }
    const flow = useOnboarding(deps)
    flow.showServerForm()
    flow.serverAddress.value = 'lab'
    flow.username.value = 'u'
    flow.password.value = 'p'
    return { flow, deps }
  }

  it('starting locally completes onboarding and opens the workspace', () => {
    const { flow, deps } = setup('ok')
    flow.startLocal()
    expect(deps.completeOnboarding).toHaveBeenCalledOnce()
    expect(deps.openWorkspace).toHaveBeenCalledOnce()
  })

  it.each(['login', 'register'] as const)('a successful %s enters the workspace', async (mode) => {
    const { flow, deps } = setup('ok')
    flow.serverMode.value = mode
    await flow.connect()
    expect(deps[mode]).toHaveBeenCalledOnce()
    expect(deps.completeOnboarding).toHaveBeenCalledOnce()
    expect(deps.openWorkspace).toHaveBeenCalledOnce()
    expect(flow.connecting.value).toBe(false)
  })

  it.each([
    ['text', 'Credenziali non valide'],
    ['error', 'Indirizzo non valido'],
    ['silent', CONNECTION_FALLBACK],
  ] as const)('a failure (%s) shows %s on the error step and keeps the inputs', async (kind, message) => {
    const { flow, deps } = setup(kind)
    const pending = flow.connect()
    expect(flow.connecting.value).toBe(true)
    await pending
    expect(flow.step.value).toBe('server-error')
    expect(flow.connectionError.value).toBe(message)
    expect(flow.connecting.value).toBe(false)
    // The view's own message area says it; no notice on top.
    expect(useNotices().notices.value).toEqual([])
    expect(deps.completeOnboarding).not.toHaveBeenCalled()
    flow.showServerForm()
    expect([flow.serverAddress.value, flow.username.value, flow.password.value]).toEqual(['lab', 'u', 'p'])
  })

  it('does nothing with an incomplete form', async () => {
    const { flow, deps } = setup('ok')
    flow.username.value = '   '
    await flow.connect()
    expect(deps.login).not.toHaveBeenCalled()
    expect(flow.step.value).toBe('server-form')
  })
})
