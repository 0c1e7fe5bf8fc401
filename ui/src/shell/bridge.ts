// The interface's only path to the back end: one method per command, grouped by domain. Each
// method fixes its command name and the shape of its argument object:
//   - a record parameter travels as {input: record}, with absent (undefined) fields left out;
//   - a single identifier or text travels under its own key ({id}, {projectId}, ...);
//   - a method without parameters sends {}.
// A failed command rejects with the back end's failure text (a plain string).
import type * as T from './types'
import {
  createHttpTransport,
  createWebKitTransport,
  hasWebKitHandler,
  type Args,
  type Transport,
  type WebKitWindow,
} from './transport'

/** Drops the keys whose value is undefined: an absent field is not sent as null or "". */
export function compact<R extends object>(record: R): R {
  const out: Record<string, unknown> = {}
  for (const [key, value] of Object.entries(record)) {
    if (value !== undefined) out[key] = value
  }
  return out as R
}

export type StopListening = () => void

export function createBridge(transport: Transport) {
  function send<R>(command: string, args: Args): Promise<R> {
    return transport.call(command, args) as Promise<R>
  }
  const none =
    <R>(command: string) =>
    (): Promise<R> =>
      send<R>(command, {})
  const withInput =
    <I extends object, R>(command: string) =>
    (input: I): Promise<R> =>
      send<R>(command, { input: compact(input) })
  const keyed =
    <V, R>(command: string, key: string) =>
    (value: V): Promise<R> =>
      send<R>(command, value === undefined ? {} : { [key]: value })

  // Registration finishes asynchronously; the stop function must still work if it is called
  // first, so it records the wish and the late registration is undone as soon as it lands.
  function subscribe<P>(event: string, handler: (payload: P) => void): StopListening {
    let stopped = false
    let unlisten: (() => void) | null = null
    transport
      .listen(event, (payload) => {
        if (!stopped) handler(payload as P)
      })
      .then(
        (remove) => {
          if (stopped) remove()
          else unlisten = remove
        },
        (error: unknown) => console.error(`nembrel: cannot listen to "${event}"`, error),
      )
    return () => {
      if (stopped) return
      stopped = true
      unlisten?.()
      unlisten = null
    }
  }

  return {
    platform: transport.platform,
    dbHealth: none<T.HealthReport>('db_health'),

    researchLines: {
      list: none<T.ResearchLine[]>('research_line_list'),
      create: withInput<T.ResearchLineCreateInput, T.ResearchLine>('research_line_create'),
    },

    projects: {
      list: none<T.Project[]>('project_list'),
      listByResearchLine: keyed<T.Id, T.Project[]>(
        'project_list_by_research_line',
        'researchLineId',
      ),
      get: keyed<T.Id, T.Project | null>('project_get', 'id'),
      create: withInput<T.ProjectCreateInput, T.Project>('project_create'),
      update: withInput<T.ProjectUpdateInput, T.Project>('project_update'),
      delete: keyed<T.Id, T.OkAck>('project_delete', 'id'),
    },

    experiments: {
      list: keyed<T.Id, T.Experiment[]>('experiment_list', 'projectId'),
      get: keyed<T.Id, T.Experiment | null>('experiment_get', 'id'),
      create: withInput<T.ExperimentCreateInput, T.Experiment>('experiment_create'),
      update: withInput<T.ExperimentUpdateInput, T.Experiment>('experiment_update'),
      delete: keyed<T.Id, T.OkAck>('experiment_delete', 'id'),
    },

    notes: {
      list: keyed<T.Id, T.Note[]>('note_list', 'experimentId'),
      revisions: keyed<T.Id, T.NoteRevision[]>('note_revisions', 'noteId'),
      create: withInput<T.NoteCreateInput, T.Note>('note_create'),
      update: withInput<T.NoteUpdateInput, T.Note>('note_update'),
      delete: keyed<T.Id, T.OkAck>('note_delete', 'id'),
    },

    datasets: {
      list: keyed<T.Id, T.Dataset[]>('dataset_list', 'experimentId'),
      get: keyed<T.Id, T.Dataset | null>('dataset_get', 'id'),
      getVersion: keyed<T.Id, T.DatasetVersion | null>('dataset_get_version', 'versionId'),
      listVersions: keyed<T.Id, T.DatasetVersionSummary[]>('dataset_list_versions', 'datasetId'),
      create: withInput<T.DatasetCreateInput, T.Dataset>('dataset_create'),
      addVersion: withInput<T.DatasetAddVersionInput, T.DatasetVersion>('dataset_add_version'),
      delete: keyed<T.Id, T.OkAck>('dataset_delete', 'id'),
    },

    visualizations: {
      list: keyed<T.Id, T.Visualization[]>('visualization_list', 'experimentId'),
      create: withInput<T.VisualizationCreateInput, T.Visualization>('visualization_create'),
      update: withInput<T.VisualizationUpdateInput, T.Visualization>('visualization_update'),
      delete: keyed<T.Id, T.OkAck>('visualization_delete', 'id'),
    },

    dashboard: {
      summary: keyed<T.Id, T.DashboardSummary>('dashboard_summary', 'projectId'),
    },

    search: {
      query: keyed<string, T.SearchHit[]>('search_query', 'rawQuery'),
    },

    backup: {
      /** `{ok: false}` when the save dialog was cancelled, else `{ok: true, filePath}`. */
      exportProject: keyed<T.Id, T.BackupExportResult>('backup_export_project', 'projectId'),
      /** Resolves to the imported project row, or null when the user cancelled. */
      importProject: none<T.Project | null>('backup_import_project'),
    },

    serverSetup: {
      pickFolder: none<string | null>('server_pick_folder'),
      start: withInput<T.StartInput, T.ServerStartResult>('server_start'),
      stop: none<T.OkAck>('server_stop'),
    },

    connections: {
      list: none<T.Connection[]>('connections_list'),
      login: withInput<T.LoginInput, T.Connection>('connections_login'),
      register: withInput<T.RegisterInput, T.Connection>('connections_register'),
      remove: keyed<T.Id, T.OkAck>('connections_remove', 'id'),
      remoteProjects: keyed<T.Id, T.RemoteProject[]>('connections_remote_projects', 'connectionId'),
      remoteCreateProject: withInput<T.RemoteCreateProjectInput, T.RemoteProject>(
        'connections_remote_create_project',
      ),
      remoteResearchLines: keyed<T.Id, T.RemoteResearchLine[]>(
        'connections_remote_research_lines',
        'connectionId',
      ),
      remoteCreateResearchLine: withInput<T.RemoteCreateResearchLineInput, T.RemoteResearchLine>(
        'connections_remote_create_research_line',
      ),
      remoteResearchLineMembers: withInput<T.RemoteResearchLineInput, T.RemoteMember[]>(
        'connections_remote_research_line_members',
      ),
      remoteAddResearchLineMember: withInput<T.RemoteAddResearchLineMemberInput, unknown>(
        'connections_remote_add_research_line_member',
      ),
      remoteExperiments: withInput<T.RemoteProjectInput, T.RemoteExperiment[]>(
        'connections_remote_experiments',
      ),
      remoteCreateExperiment: withInput<T.RemoteCreateExperimentInput, T.RemoteExperiment>(
        'connections_remote_create_experiment',
      ),
      remoteUpdateExperiment: withInput<T.RemoteUpdateExperimentInput, T.RemoteExperiment>(
        'connections_remote_update_experiment',
      ),
      remoteNotes: withInput<T.RemoteNotesInput, T.RemoteNote[]>('connections_remote_notes'),
      remoteCreateNote: withInput<T.RemoteCreateNoteInput, T.RemoteNote>(
        'connections_remote_create_note',
      ),
      remoteActivity: withInput<T.RemoteProjectInput, unknown[]>('connections_remote_activity'),
      remoteMembers: withInput<T.RemoteProjectInput, T.RemoteMember[]>(
        'connections_remote_members',
      ),
      remoteAddMember: withInput<T.RemoteAddMemberInput, unknown>('connections_remote_add_member'),
      remoteUpdateMemberRole: withInput<T.RemoteUpdateMemberRoleInput, unknown>(
        'connections_remote_update_member_role',
      ),
      subscribeProject: withInput<T.SubscribeInput, T.OkAck>('connections_subscribe_project'),
      unsubscribeProject: withInput<T.SubscribeInput, T.OkAck>('connections_unsubscribe_project'),
      onRemoteEvent: (handler: (event: T.RemoteEvent) => void): StopListening =>
        subscribe('remote-event', handler),
    },

    migration: {
      uploadProject: withInput<T.UploadProjectInput, T.MigrationResult>(
        'migration_upload_project',
      ),
    },

    codeRunner: {
      detectInterpreters: none<T.InterpreterInfo[]>('code_detect_interpreters'),
      pickFolder: none<T.PickedFolder | null>('code_pick_folder'),
      pickFile: none<string | null>('code_pick_file'),
      readFile: keyed<string, string>('code_read_file', 'filePath'),
      writeFile: withInput<T.WriteFileInput, T.OkAck>('code_write_file'),
      run: withInput<T.RunInput, T.RunStarted>('code_run'),
      /** Without an experiment id, lists the runs that belong to no experiment. */
      listRuns: keyed<T.Id | null | undefined, T.ScriptRun[]>('code_list_runs', 'experimentId'),
      readLog: keyed<string, string>('code_read_log', 'logPath'),
      onRunStatus: (handler: (event: T.RunStatusEvent) => void): StopListening =>
        subscribe('code:run-status', handler),
    },
  }
}

export type Bridge = ReturnType<typeof createBridge>

declare global {
  interface Window {
    nembrel?: Bridge
  }
}

/** Picks the transport of the host the page runs in. */
export function createHostTransport(win: Window & WebKitWindow = window): Transport {
  return hasWebKitHandler(win) ? createWebKitTransport(win) : createHttpTransport()
}

let active: { bridge: Bridge; transport: Transport } | null = null

/** Installs the global `nembrel` object; called once at start-up (and by tests). */
export function installBridge(transport: Transport): Bridge {
  const bridge = createBridge(transport)
  active = { bridge, transport }
  window.nembrel = bridge
  return bridge
}

export function useBridge(): Bridge {
  if (!active) throw new Error('nembrel: bridge not installed')
  return active.bridge
}

export function activeTransport(): Transport | null {
  return active?.transport ?? null
}
