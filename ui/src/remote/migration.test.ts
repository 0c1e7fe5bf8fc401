import { describe, expect, it } from 'vitest'
import { nextTick } from 'vue'
import { createBridge } from '../shell/bridge'
import { createFakeTransport } from '../shell/fakeTransport'
import { createConnectionsStore } from './connectionsStore'
import { createMigration, migrationResultText } from './migration'

async function setup(lines: Array<{ id: string; name: string }>) {
  const transport = createFakeTransport()
  transport.respond('connections_list', [
    { id: 'c1', name: 'lab', url: 'http://lab', username: 'u' },
    { id: 'c2', name: 'altro', url: 'http://altro', username: 'u' },
  ])
  transport.respond('connections_remote_projects', [])
  transport.respond('connections_remote_research_lines', ({ connectionId }) => (connectionId === 'c1' ? lines : []))
  const bridge = createBridge(transport)
  const connections = createConnectionsStore(bridge, () => {})
  await connections.load()
  return { transport, migration: createMigration(bridge, connections) }
}

describe('migration dialog', () => {
  it('names both counts and appends the server note', () => {
    expect(migrationResultText({ remoteProjectId: 'r', experimentCount: 3, noteCount: 5, note: 'Nota.' })).toBe(
      'Caricati 3 esperimenti e 5 note. Nota.',
    )
  })

  it('preselects the first server and its only line, and sends the line with the upload', async () => {
    const { transport, migration } = await setup([{ id: 'l1', name: 'Linea' }])
    transport.respond('migration_upload_project', { remoteProjectId: 'r', experimentCount: 3, noteCount: 5, note: 'N' })
    migration.show()
    expect([migration.connectionId.value, migration.researchLineId.value]).toEqual(['c1', 'l1'])
    await migration.start('p1')
    expect(transport.callsOf('migration_upload_project')[0]!.args).toEqual({
      input: { projectId: 'p1', connectionId: 'c1', researchLineId: 'l1' },
    })
    expect(migration.result.value).toBe('Caricati 3 esperimenti e 5 note. N')
    expect(migration.open.value).toBe(true)
    expect(migration.migrating.value).toBe(false)
    // The sidebar learns of the copy.
    expect(transport.callsOf('connections_remote_projects').at(-1)!.args).toEqual({ connectionId: 'c1' })
  })

  it('with several lines nothing is preselected; a failed command shows the fixed text', async () => {
    const { transport, migration } = await setup([
      { id: 'l1', name: 'A' },
      { id: 'l2', name: 'B' },
    ])
    transport.respond('migration_upload_project', () => {
      throw 'Progetto locale non trovato'
    })
    migration.show()
    expect(migration.researchLineId.value).toBe('')
    migration.connectionId.value = 'c2'
    await nextTick()
    expect(migration.lines.value).toEqual([])
    await migration.start('p1')
    expect(transport.callsOf('migration_upload_project')[0]!.args).toEqual({
      input: { projectId: 'p1', connectionId: 'c2' },
    })
    expect(migration.result.value).toBe('Errore durante la migrazione.')
    await migration.start(null)
    expect(transport.callsOf('migration_upload_project')).toHaveLength(1)
  })
})
