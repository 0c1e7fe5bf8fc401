import { describe, expect, it, vi } from 'vitest'
import { createBridge } from '../shell/bridge'
import { createFakeTransport } from '../shell/fakeTransport'
import { createConnectionsStore } from './connectionsStore'

describe('ConnectionsStore', () => {
  function serverTransport() {
    const transport = createFakeTransport()
    transport.respond('connections_list', [
      { id: 'c1', name: 'lab', url: 'http://lab', username: 'u' },
      { id: 'c2', name: 'down', url: 'http://down', username: 'u' },
    ])
    transport.respond('connections_remote_projects', ({ connectionId }) => {
      if (connectionId === 'c2') throw 'Errore di rete'
      return [
        { id: 'rp1', name: 'R1', research_line_id: 'rl1' },
        { id: 'rp2', name: 'R2', research_line_id: null },
      ]
    })
    transport.respond('connections_remote_research_lines', ({ connectionId }) => {
      if (connectionId === 'c2') throw 'Errore di rete'
      return [{ id: 'rl1', name: 'Linea' }]
    })
    return transport
  }

  it('loads every server in parallel; an unreachable one stays empty without hiding others', async () => {
    const transport = serverTransport()
    const report = vi.fn()
    const store = createConnectionsStore(createBridge(transport), report)
    await store.load()
    expect(store.state.value).toEqual({ status: 'loaded', value: undefined })
    expect(store.serverState('c1')).toEqual({ status: 'loaded', value: undefined })
    expect(store.serverState('c2')).toEqual({ status: 'failed', failure: 'Errore di rete' })
    expect(report.mock.calls).toEqual([
      ['remote projects load', 'Errore di rete'],
      ['remote research lines load', 'Errore di rete'],
    ])
    expect(store.connections.value.map((c) => c.id)).toEqual(['c1', 'c2'])
    expect(store.researchLinesOf('c1').map((l) => l.id)).toEqual(['rl1'])
    expect(store.researchLinesOf('c2')).toEqual([])
    expect(store.projectsOf('c2')).toEqual([])
    expect(store.remoteProjectsByLine('c1', 'rl1').map((p) => p.id)).toEqual(['rp1'])
  })

  it('replaces the maps so readers see each change', async () => {
    const transport = serverTransport()
    const store = createConnectionsStore(createBridge(transport))
    await store.load()
    const before = store.remoteProjects.value
    transport.respond('connections_remote_create_project', { id: 'rp3', name: 'R3', research_line_id: 'rl1' })
    await store.createRemoteProject('c1', { name: 'R3', researchLineId: 'rl1' })
    expect(store.remoteProjects.value).not.toBe(before)
    expect(store.remoteProjectsByLine('c1', 'rl1').map((p) => p.id)).toEqual(['rp3', 'rp1'])
  })

  it('sends the fields with the connection and line ids as one record', async () => {
    const transport = createFakeTransport()
    transport.respond('connections_remote_create_research_line', { id: 'rl9', name: 'N' })
    const store = createConnectionsStore(createBridge(transport))
    await store.createRemoteResearchLine('c1', { name: 'N' })
    await store.addRemoteResearchLineMember('c1', 'rl9', { username: 'a.b', role: 'ricercatore' })
    expect(store.researchLinesOf('c1').map((l) => l.id)).toEqual(['rl9'])
    expect(transport.calls.map((c) => [c.command, c.args])).toEqual([
      ['connections_remote_create_research_line', { input: { name: 'N', connectionId: 'c1' } }],
      [
        'connections_remote_add_research_line_member',
        { input: { username: 'a.b', role: 'ricercatore', connectionId: 'c1', researchLineId: 'rl9' } },
      ],
    ])
  })

  it.each(['login', 'register'] as const)('%s appends the connection and loads its lists without waiting for them', async (action) => {
    const transport = serverTransport()
    transport.respond(`connections_${action}`, { id: 'c1', name: 'lab', url: 'http://lab', username: 'u' })
    const store = createConnectionsStore(createBridge(transport))
    transport.respond('connections_list', [])
    await store.load()
    let releaseProjects: (v: unknown) => void = () => {}
    transport.respond('connections_remote_projects', () => new Promise((r) => (releaseProjects = r)))
    const input = { name: 'lab', url: 'http://lab', username: 'u', password: ' ' }
    const connection = await store[action](input)
    expect(connection.id).toBe('c1')
    expect(store.connections.value.map((c) => c.id)).toEqual(['c1'])
    expect(store.projectsOf('c1')).toEqual([])
    releaseProjects([
      { id: 'rp1', name: 'R1', research_line_id: 'rl1' },
      { id: 'rp2', name: 'R2', research_line_id: null },
    ])
    await new Promise((r) => setTimeout(r))
    expect(store.projectsOf('c1').map((p) => p.id)).toEqual(['rp1', 'rp2'])
    expect(store.researchLinesOf('c1').map((l) => l.id)).toEqual(['rl1'])
    expect(transport.callsOf(`connections_${action}`)[0]!.args).toEqual({ input })
  })
})
