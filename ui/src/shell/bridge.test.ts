import { describe, expect, it } from 'vitest'
import { createBridge, type Bridge } from './bridge'
import { createFakeTransport } from './fakeTransport'

const rec = { a: 'x' }
const emptyTable = new Blob(['{"columns":[],"rows":[]}'])

// [method path, call arguments, command, argument object sent]
const table: Array<[string, unknown[], string, Record<string, unknown>]> = [
  ['dbHealth', [], 'db_health', {}],
  ['researchLines.list', [], 'research_line_list', {}],
  ['researchLines.create', [rec], 'research_line_create', { input: rec }],
  ['projects.list', [], 'project_list', {}],
  ['projects.listByResearchLine', ['l1'], 'project_list_by_research_line', { researchLineId: 'l1' }],
  ['projects.get', ['p1'], 'project_get', { id: 'p1' }],
  ['projects.create', [rec], 'project_create', { input: rec }],
  ['projects.update', [rec], 'project_update', { input: rec }],
  ['projects.delete', ['p1'], 'project_delete', { id: 'p1' }],
  ['experiments.list', ['p1'], 'experiment_list', { projectId: 'p1' }],
  ['experiments.get', ['e1'], 'experiment_get', { id: 'e1' }],
  ['experiments.create', [rec], 'experiment_create', { input: rec }],
  ['experiments.update', [rec], 'experiment_update', { input: rec }],
  ['experiments.delete', ['e1'], 'experiment_delete', { id: 'e1' }],
  ['notes.list', ['e1'], 'note_list', { experimentId: 'e1' }],
  ['notes.revisions', ['n1'], 'note_revisions', { noteId: 'n1' }],
  ['notes.create', [rec], 'note_create', { input: rec }],
  ['notes.update', [rec], 'note_update', { input: rec }],
  ['notes.delete', ['n1'], 'note_delete', { id: 'n1' }],
  ['datasets.list', ['e1'], 'dataset_list', { experimentId: 'e1' }],
  ['datasets.get', ['d1'], 'dataset_get', { id: 'd1' }],
  ['datasets.getVersion', ['v1'], 'dataset_get_version', { versionId: 'v1' }],
  ['datasets.listVersions', ['d1'], 'dataset_list_versions', { datasetId: 'd1' }],
  ['datasets.create', [rec, emptyTable], 'dataset_create', { input: { ...rec, columns: [], rows: [] } }],
  ['datasets.addVersion', [rec, emptyTable], 'dataset_add_version', { input: { ...rec, columns: [], rows: [] } }],
  ['datasets.delete', ['d1'], 'dataset_delete', { id: 'd1' }],
  ['visualizations.list', ['e1'], 'visualization_list', { experimentId: 'e1' }],
  ['visualizations.create', [rec], 'visualization_create', { input: rec }],
  ['visualizations.update', [rec], 'visualization_update', { input: rec }],
  ['visualizations.delete', ['z1'], 'visualization_delete', { id: 'z1' }],
  ['dashboard.summary', ['p1'], 'dashboard_summary', { projectId: 'p1' }],
  ['search.query', ['  ab '], 'search_query', { rawQuery: '  ab ' }],
  ['backup.exportProject', ['p1'], 'backup_export_project', { projectId: 'p1' }],
  ['backup.importProject', [], 'backup_import_project', {}],
  ['backup.importProject', ['l1'], 'backup_import_project', { researchLineId: 'l1' }],
  ['serverSetup.pickFolder', [], 'server_pick_folder', {}],
  ['serverSetup.start', [rec], 'server_start', { input: rec }],
  ['serverSetup.stop', [], 'server_stop', {}],
  ['connections.list', [], 'connections_list', {}],
  ['connections.login', [rec], 'connections_login', { input: rec }],
  ['connections.register', [rec], 'connections_register', { input: rec }],
  ['connections.remove', ['c1'], 'connections_remove', { id: 'c1' }],
  ['connections.remoteProjects', ['c1'], 'connections_remote_projects', { connectionId: 'c1' }],
  ['connections.remoteCreateProject', [rec], 'connections_remote_create_project', { input: rec }],
  ['connections.remoteResearchLines', ['c1'], 'connections_remote_research_lines', { connectionId: 'c1' }],
  ['connections.remoteCreateResearchLine', [rec], 'connections_remote_create_research_line', { input: rec }],
  ['connections.remoteResearchLineMembers', [rec], 'connections_remote_research_line_members', { input: rec }],
  ['connections.remoteAddResearchLineMember', [rec], 'connections_remote_add_research_line_member', { input: rec }],
  ['connections.remoteExperiments', [rec], 'connections_remote_experiments', { input: rec }],
  ['connections.remoteCreateExperiment', [rec], 'connections_remote_create_experiment', { input: rec }],
  ['connections.remoteUpdateExperiment', [rec], 'connections_remote_update_experiment', { input: rec }],
  ['connections.remoteNotes', [rec], 'connections_remote_notes', { input: rec }],
  ['connections.remoteCreateNote', [rec], 'connections_remote_create_note', { input: rec }],
  ['connections.remoteActivity', [rec], 'connections_remote_activity', { input: rec }],
  ['connections.remoteMembers', [rec], 'connections_remote_members', { input: rec }],
  ['connections.remoteAddMember', [rec], 'connections_remote_add_member', { input: rec }],
  ['connections.remoteUpdateMemberRole', [rec], 'connections_remote_update_member_role', { input: rec }],
  ['connections.subscribeProject', [rec], 'connections_subscribe_project', { input: rec }],
  ['connections.unsubscribeProject', [rec], 'connections_unsubscribe_project', { input: rec }],
  ['migration.uploadProject', [rec], 'migration_upload_project', { input: rec }],
  ['codeRunner.detectInterpreters', [], 'code_detect_interpreters', {}],
  ['codeRunner.pickFolder', [], 'code_pick_folder', {}],
  ['codeRunner.pickFile', [], 'code_pick_file', {}],
  ['codeRunner.readFile', ['/a.py'], 'code_read_file', { filePath: '/a.py' }],
  ['codeRunner.writeFile', [rec], 'code_write_file', { input: rec }],
  ['codeRunner.run', [rec], 'code_run', { input: rec }],
  ['codeRunner.listRuns', ['e1'], 'code_list_runs', { experimentId: 'e1' }],
  ['codeRunner.listRuns', [undefined], 'code_list_runs', {}],
  ['codeRunner.readLog', ['/l.log'], 'code_read_log', { logPath: '/l.log' }],
]

function method(bridge: Bridge, path: string): (...args: unknown[]) => Promise<unknown> {
  let target: unknown = bridge
  for (const part of path.split('.')) target = (target as Record<string, unknown>)[part]
  return target as (...args: unknown[]) => Promise<unknown>
}

describe('bridge method table', () => {
  it.each(table)('%s sends its command and argument object', async (path, args, command, sent) => {
    const transport = createFakeTransport()
    await method(createBridge(transport), path)(...args)
    expect(transport.calls).toEqual([{ command, args: sent }])
  })

  it('covers every one of the 67 commands', () => {
    expect(new Set(table.map(([, , command]) => command)).size).toBe(67)
  })

  it('sends an upload as its fields with the ready table text, and withdraws it by id', async () => {
    const transport = createFakeTransport()
    const bridge = createBridge(transport)
    const table = new Blob(['{"columns":["a"],"rows":[["1"],["x,\\"}"]]}'])
    await bridge.datasets.create({ experimentId: 'e', name: 'n', fileName: 'f', id: 'u', summary: true }, table)
    await bridge.datasets.addVersion({ datasetId: 'd', fileName: 'f', note: undefined, id: 'v', summary: true }, table)
    await bridge.datasets.cancelUpload('u')
    const rows = [['1'], ['x,"}']]
    expect(transport.calls).toEqual([
      { command: 'dataset_create', args: { input: { experimentId: 'e', name: 'n', fileName: 'f', id: 'u', summary: true, columns: ['a'], rows } } },
      { command: 'dataset_add_version', args: { input: { datasetId: 'd', fileName: 'f', id: 'v', summary: true, columns: ['a'], rows } } },
      { command: 'dataset_upload_cancel', args: { id: 'u' } },
    ])
  })

  it('leaves absent fields out of a record and keeps meaningful nulls and empty texts', async () => {
    const transport = createFakeTransport()
    const bridge = createBridge(transport)
    await bridge.projects.create({ name: 'P', description: undefined, researchLineId: 'l1' })
    await bridge.datasets.addVersion({ datasetId: 'd', fileName: 'f', note: null, id: 'v', summary: true }, emptyTable)
    await bridge.codeRunner.writeFile({ filePath: '/x', content: '' })
    expect(transport.calls.map((c) => c.args)).toEqual([
      { input: { name: 'P', researchLineId: 'l1' } },
      { input: { datasetId: 'd', fileName: 'f', note: null, id: 'v', summary: true, columns: [], rows: [] } },
      { input: { filePath: '/x', content: '' } },
    ])
    expect('description' in (transport.calls[0]!.args.input as object)).toBe(false)
  })

  it('passes results through and rejects with the failure text', async () => {
    const transport = createFakeTransport()
    transport.respond('project_get', { id: 'p1' })
    transport.respond('note_update', () => {
      throw 'Nota non trovata'
    })
    const bridge = createBridge(transport)
    await expect(bridge.projects.get('p1')).resolves.toEqual({ id: 'p1' })
    await expect(bridge.notes.update({ id: 'n', body: 'b' })).rejects.toBe('Nota non trovata')
  })
})

describe('event subscriptions', () => {
  const subscriptions = [
    ['connections.onRemoteEvent', 'remote-event'],
    ['codeRunner.onRunStatus', 'code:run-status'],
  ] as const

  function subscribe(bridge: Bridge, path: string, handler: (p: unknown) => void): () => void {
    return path === 'connections.onRemoteEvent'
      ? bridge.connections.onRemoteEvent(handler)
      : bridge.codeRunner.onRunStatus(handler)
  }

  it.each(subscriptions)('%s delivers the payload only, until stopped', async (path, event) => {
    const transport = createFakeTransport()
    const seen: unknown[] = []
    const stop = subscribe(createBridge(transport), path, (p) => seen.push(p))
    await Promise.resolve()
    transport.emit(event, { runId: 'r', status: 'completato' })
    stop()
    transport.emit(event, { runId: 'r', status: 'errore' })
    expect(seen).toEqual([{ runId: 'r', status: 'completato' }])
    expect(transport.listenerCount(event)).toBe(0)
  })

  it.each(subscriptions)('%s stopped before registration leaves no listener', async (path, event) => {
    const transport = createFakeTransport()
    transport.holdListeners()
    const seen: unknown[] = []
    const stop = subscribe(createBridge(transport), path, (p) => seen.push(p))
    stop()
    transport.releaseListeners()
    await new Promise((r) => setTimeout(r, 0))
    transport.emit(event, { any: 1 })
    expect(transport.listenerCount(event)).toBe(0)
    expect(seen).toEqual([])
  })
})
