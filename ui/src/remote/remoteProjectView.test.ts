import { describe, expect, it, vi } from 'vitest'
import { createBridge } from '../shell/bridge'
import { createFakeTransport } from '../shell/fakeTransport'
import { createRemoteProjectView, TOAST_MS, toastText } from './remoteProjectView'

function fakeClock() {
  let now = 0
  const timers = new Map<number, { at: number; run: () => void }>()
  let next = 0
  return {
    clock: {
      schedule: (run: () => void, ms: number) => (timers.set(++next, { at: now + ms, run }), next),
      cancel: (handle: unknown) => void timers.delete(handle as number),
    },
    advance(ms: number) {
      now += ms
      for (const [id, t] of [...timers]) if (t.at <= now) (timers.delete(id), t.run())
    },
  }
}

function setup() {
  const transport = createFakeTransport()
  transport.respond('connections_remote_projects', [
    { id: 'rp1', name: 'Uno' },
    { id: 'rp2', name: 'Due' },
  ])
  transport.respond('connections_remote_experiments', [
    { id: 'x1', title: 'T', hypothesis: null, status: 'pianificato', planned_date: null },
  ])
  transport.respond('connections_remote_notes', [])
  const time = fakeClock()
  const view = createRemoteProjectView(createBridge(transport), vi.fn(), time.clock)
  const commands = () => transport.calls.map((c) => [c.command, c.args.input ?? c.args.connectionId])
  return { transport, view, time, commands }
}

describe('remote project view', () => {
  it('unsubscribes the old project, loads the new one, then subscribes; leaving unsubscribes', async () => {
    const { transport, view, commands } = setup()
    view.listen()
    await view.show('c1', 'rp1')
    await view.show('c1', 'rp2')
    view.dispose()
    const pair = (projectId: string) => ({ connectionId: 'c1', projectId })
    expect(commands()).toEqual([
      ['connections_remote_projects', 'c1'],
      ['connections_remote_experiments', pair('rp1')],
      ['connections_subscribe_project', pair('rp1')],
      ['connections_unsubscribe_project', pair('rp1')],
      ['connections_remote_projects', 'c1'],
      ['connections_remote_experiments', pair('rp2')],
      ['connections_subscribe_project', pair('rp2')],
      ['connections_unsubscribe_project', pair('rp2')],
    ])
    expect(view.project.value?.name).toBe('Due')
    expect(transport.listenerCount('remote-event')).toBe(0)
  })

  it('handles only events of the open project on its server, and keeps the toast 3500 ms after the last', async () => {
    const { transport, view, time } = setup()
    view.listen()
    await view.show('c1', 'rp1')
    await view.select(view.experiments.value[0]!)
    const reloads = () => transport.callsOf('connections_remote_projects').length
    const noteFetches = () => transport.callsOf('connections_remote_notes').length
    const before = [reloads(), noteFetches()]

    transport.emit('remote-event', { connectionId: 'c1', projectId: 'rp2', event: 'note:created', payload: {} })
    transport.emit('remote-event', { connectionId: 'c2', projectId: 'rp1', event: 'note:created', payload: {} })
    expect(view.toast.value).toBe('')
    expect([reloads(), noteFetches()]).toEqual(before)

    transport.emit('remote-event', { connectionId: 'c1', projectId: 'rp1', event: 'note:created', payload: {} })
    expect(view.toast.value).toBe('Nuova nota aggiunta da un collaboratore')
    expect([reloads(), noteFetches()]).toEqual([before[0]! + 1, before[1]! + 1])
    time.advance(3000)
    transport.emit('remote-event', { connectionId: 'c1', projectId: 'rp1', event: 'project:created', payload: {} })
    expect(view.toast.value).toBe('Aggiornamento dal server')
    time.advance(TOAST_MS - 1)
    expect(view.toast.value).toBe('Aggiornamento dal server')
    time.advance(1)
    expect(view.toast.value).toBe('')
  })

  it.each([
    ['experiment:created', 'Nuovo esperimento aggiunto da un collaboratore'],
    ['experiment:updated', 'Un esperimento è stato aggiornato'],
    ['note:created', 'Nuova nota aggiunta da un collaboratore'],
    ['member:added', 'Aggiornamento dal server'],
  ])('toast text for %s', (event, text) => {
    expect(toastText(event)).toBe(text)
  })

  it('shows the fixed text when the server cannot be reached, and an unknown project without error', async () => {
    const { transport, view } = setup()
    transport.respond('connections_remote_projects', () => {
      throw 'Errore di rete'
    })
    await view.show('c1', 'rp1')
    expect(view.loadError.value).toBe('Errore di connessione al server')
    // Subscribed all the same: a later event retries the load.
    expect(transport.callsOf('connections_subscribe_project')).toHaveLength(1)
    transport.respond('connections_remote_projects', [])
    await view.load()
    expect(view.loadError.value).toBe('')
    expect(view.project.value).toBeNull()
  })

  it('adds members with a trimmed name, the password only when given, and keeps the role for the next', async () => {
    const { transport, view } = setup()
    transport.respond('connections_remote_members', [{ id: 'u1', username: 'a', display_name: null, role: 'tesista' }])
    transport.respond('connections_remote_add_member', { ok: true })
    transport.respond('connections_remote_update_member_role', { ok: true })
    await view.show('c1', 'rp1')
    await view.openMembers()
    view.newMemberUsername.value = '  '
    await view.addMember()
    expect(transport.callsOf('connections_remote_add_member')).toHaveLength(0)

    view.newMemberUsername.value = ' l.bianchi '
    view.newMemberPassword.value = '   '
    view.newMemberRole.value = 'dottorando'
    await view.addMember()
    expect(transport.callsOf('connections_remote_add_member')[0]!.args).toEqual({
      input: { connectionId: 'c1', projectId: 'rp1', username: 'l.bianchi', role: 'dottorando' },
    })
    expect([view.newMemberUsername.value, view.newMemberPassword.value, view.newMemberRole.value]).toEqual([
      '',
      '',
      'dottorando',
    ])
    expect(transport.callsOf('connections_remote_members')).toHaveLength(2)

    await view.changeRole(view.members.value[0]!, 'osservatore')
    expect(transport.callsOf('connections_remote_update_member_role')[0]!.args).toEqual({
      input: { connectionId: 'c1', projectId: 'rp1', userId: 'u1', role: 'osservatore' },
    })
    expect(view.members.value[0]!.role).toBe('osservatore')
  })

  it('a drop on the same column sends nothing; another column sends the update with the connection', async () => {
    const { transport, view } = setup()
    transport.respond('connections_remote_update_experiment', ({ input }) => ({ ...(input as object), planned_date: null }))
    await view.show('c1', 'rp1')
    const card = view.experiments.value[0]!
    await view.drop(card, 'pianificato')
    expect(transport.callsOf('connections_remote_update_experiment')).toHaveLength(0)
    await view.drop(card, 'in_corso')
    expect(transport.callsOf('connections_remote_update_experiment')[0]!.args).toEqual({
      input: { connectionId: 'c1', id: 'x1', title: 'T', status: 'in_corso' },
    })
    expect(view.experiments.value[0]!.status).toBe('in_corso')
  })
})
