// The interface's only path to the back end: one method per command, grouped by domain. Each
// method fixes its command name and the shape of its argument object:
//   - a record parameter travels as {input: record}, with absent (undefined) fields left out;
//   - a single identifier or text travels under its own key ({id}, {projectId}, ...);
//   - a method without parameters sends {}.
// A failed command rejects with a CommandFailure (commandFailure.ts): the back end's text and
// its kind; stores handle it through the action helper in failures.ts. Events arrive through
// subscribe(), whose stop function works even before the host has registered the listener.
//
// Command names and argument shapes are checked against the back end's command manifest
// (commands.generated.ts, made from command-manifest.json by scripts/command-types.mjs): a
// method that names a command the back end lacks, or sends arguments it would not accept, does
// not compile.
import type * as A from '../attachments/types'
import type * as CR from '../code-runner/types'
import type * as D from '../datasets/types'
import type * as O from '../onboarding/types'
import type * as P from '../project/types'
import type * as R from '../remote/types'
import type * as TG from '../tags/types'
import type * as V from '../visualizations/types'
import type * as W from '../workspace/types'
import type { CommandArgs, CommandName } from './commands.generated'
import {
  createHttpTransport,
  createWebKitTransport,
  hasWebKitHandler,
  type HostDialogChannel,
  type Transport,
  type WebKitWindow,
} from './transport'
import type * as T from './types'

/** Drops the keys whose value is undefined: an absent field is not sent as null or "". */
export function compact<Rec extends object>(record: Rec): Rec {
  const out: Record<string, unknown> = {}
  for (const [key, value] of Object.entries(record)) {
    if (value !== undefined) out[key] = value
  }
  return out as Rec
}

// ---------------------------------------------------------------------------------------------
// Type-level fit of an argument object to a command's declared arguments.

/** True when `Given` is assignable to `Wanted` and names no key that `Wanted` does not declare
 *  (the back end ignores undeclared keys, so a misspelt field would vanish silently). */
type Fits<Given, Wanted> = [Given] extends [Wanted]
  ? [Exclude<keyof Given, keyof Wanted>] extends [never]
    ? true
    : false
  : false

/** Whether `Args` fits `Wanted`, looking inside an input record as well (one the manifest
 *  marks optional still has to fit when it is sent). */
type FitsArgs<Args, Wanted> =
  Fits<Args, Wanted> extends true
    ? Args extends { input: infer I }
      ? Wanted extends { input?: infer WI }
        ? Fits<I, NonNullable<WI>>
        : false
      : true
    : false

/** The commands that accept `Args` as their argument object. */
export type CommandsTaking<Args> = {
  [C in CommandName]: FitsArgs<Args, CommandArgs[C]> extends true ? C : never
}[CommandName]

/** Every (command, key) pair whose command takes exactly one value of type `Value` under `key`. */
export type KeyedCommand<Value> = {
  [C in CommandName]: {
    [K in keyof CommandArgs[C] & string]: FitsArgs<{ [P in K]: Value }, CommandArgs[C]> extends true
      ? [command: C, key: K]
      : never
  }[keyof CommandArgs[C] & string]
}[CommandName]

/** The `columns` and `rows` fields of a table-carrying input. */
export interface TableFields {
  columns: string[]
  rows: unknown[][]
}

/**
 * The argument object {input: {...fields, columns, rows}} as one Blob, the table taken from
 * `table`: the JSON text of an object whose only keys are `columns` and `rows`. The table's
 * bytes are referenced, not copied or read, so a table of tens of megabytes never passes
 * through the page's thread.
 */
export function inputWithTable(fields: object, table: Blob): Blob {
  const head = JSON.stringify({ input: compact(fields) })
  // Drop the two closing braces; the table's text brings the input's own.
  const open = head.slice(0, -2)
  const separator = open.endsWith('{') ? '' : ','
  return new Blob([open, separator, table.slice(1), '}'], { type: 'application/json' })
}

/** Told the name of each command that has just succeeded. */
export type CommandDone = (command: CommandName) => void

/** The four ways a method sends its command, each checked against the manifest. `done` hears
 *  of every success, so that a view can follow changes made by other views. */
export function createSenders(transport: Transport, done: CommandDone = () => {}) {
  async function finished<Result>(command: CommandName, reply: Promise<unknown>): Promise<Result> {
    const value = (await reply) as Result
    done(command)
    return value
  }
  function send<Result>(command: CommandName, args: Record<string, unknown>): Promise<Result> {
    return finished<Result>(command, transport.call(command, args))
  }
  return {
    none:
      <Result>(command: CommandsTaking<Record<string, never>>) =>
      (): Promise<Result> =>
        send<Result>(command, {}),
    withInput:
      <Input extends object, Result>(command: CommandsTaking<{ input: Input }>) =>
      (input: Input): Promise<Result> =>
        send<Result>(command, { input: compact(input) }),
    keyed:
      <Value, Result>(...[command, key]: KeyedCommand<Value>) =>
      (value: Value): Promise<Result> =>
        send<Result>(command, value === undefined ? {} : { [key]: value }),
    /** An input record whose table is ready as JSON text (see inputWithTable). */
    withInputAndTable:
      <Input extends object, Result>(command: CommandsTaking<{ input: Input & TableFields }>) =>
      (input: Input, table: Blob, signal?: AbortSignal): Promise<Result> =>
        finished<Result>(command, transport.callWithBody(command, inputWithTable(input, table), signal)),
    /** Several keys at the top level of the argument object, absent ones left out. */
    plain:
      <Args extends object, Result>(command: CommandsTaking<Args>) =>
      (args: Args): Promise<Result> =>
        send<Result>(command, compact(args) as Record<string, unknown>),
  }
}

export type StopListening = () => void

export function createBridge(transport: Transport) {
  const doneListeners = new Set<CommandDone>()
  const { none, withInput, withInputAndTable, keyed, plain } = createSenders(transport, (command) => {
    for (const listener of [...doneListeners]) listener(command)
  })

  // Registration finishes asynchronously; the stop function must still work if it is called
  // first, so it records the wish and the late registration is undone as soon as it lands.
  function subscribe<Payload>(event: string, handler: (payload: Payload) => void): StopListening {
    let stopped = false
    let unlisten: (() => void) | null = null
    transport
      .listen(event, (payload) => {
        if (!stopped) handler(payload as Payload)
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
    /** Calls `listener` after each command that succeeds, whichever view sent it. */
    onCommandDone(listener: CommandDone): StopListening {
      doneListeners.add(listener)
      return () => doneListeners.delete(listener)
    },
    dbHealth: none<T.HealthReport>('db_health'),

    researchLines: {
      list: none<W.ResearchLine[]>('research_line_list'),
      create: withInput<W.ResearchLineCreateInput, W.ResearchLine>('research_line_create'),
      update: withInput<W.ResearchLineUpdateInput, W.ResearchLine>('research_line_update'),
      delete: withInput<W.ResearchLineDeleteInput, T.OkAck>('research_line_delete'),
    },

    projects: {
      list: none<P.Project[]>('project_list'),
      listByResearchLine: keyed<T.Id, P.Project[]>(
        'project_list_by_research_line',
        'researchLineId',
      ),
      get: keyed<T.Id, P.Project | null>('project_get', 'id'),
      create: withInput<P.ProjectCreateInput, P.Project>('project_create'),
      update: withInput<P.ProjectUpdateInput, P.Project>('project_update'),
      delete: keyed<T.Id, T.OkAck>('project_delete', 'id'),
    },

    experiments: {
      list: keyed<T.Id, P.Experiment[]>('experiment_list', 'projectId'),
      get: keyed<T.Id, P.Experiment | null>('experiment_get', 'id'),
      create: withInput<P.ExperimentCreateInput, P.Experiment>('experiment_create'),
      update: withInput<P.ExperimentUpdateInput, P.Experiment>('experiment_update'),
      delete: keyed<T.Id, T.OkAck>('experiment_delete', 'id'),
    },

    notes: {
      list: keyed<T.Id, P.Note[]>('note_list', 'experimentId'),
      revisions: keyed<T.Id, P.NoteRevision[]>('note_revisions', 'noteId'),
      create: withInput<P.NoteCreateInput, P.Note>('note_create'),
      update: withInput<P.NoteUpdateInput, P.Note>('note_update'),
      delete: keyed<T.Id, T.OkAck>('note_delete', 'id'),
    },

    datasets: {
      list: keyed<T.Id, D.Dataset[]>('dataset_list', 'experimentId'),
      get: keyed<T.Id, D.Dataset | null>('dataset_get', 'id'),
      getVersion: keyed<T.Id, D.DatasetVersion | null>('dataset_get_version', 'versionId'),
      listVersions: keyed<T.Id, D.DatasetVersionSummary[]>('dataset_list_versions', 'datasetId'),
      /** The table comes as ready JSON text (EncodedTable.body); `signal` stops its transfer. */
      create: withInputAndTable<D.DatasetCreateInput, D.DatasetSummary>('dataset_create'),
      addVersion: withInputAndTable<D.DatasetAddVersionInput, D.DatasetVersionSummary>(
        'dataset_add_version',
      ),
      /** Withdraws an upload by the id it chose, whether or not it has arrived yet. */
      cancelUpload: keyed<T.Id, T.OkAck>('dataset_upload_cancel', 'id'),
      delete: keyed<T.Id, T.OkAck>('dataset_delete', 'id'),
      /** The chips' list: like `list`, but each newest version comes without its table. */
      listSummaries: keyed<T.Id, D.DatasetSummary[]>('dataset_list_summaries', 'experimentId'),
    },

    exports: {
      /** Desktop window only: asks where to save and writes the bytes there. */
      saveFile: withInput<D.ExportSaveInput, D.ExportSaveResult>('export_save_file'),
    },

    visualizations: {
      list: keyed<T.Id, V.Visualization[]>('visualization_list', 'experimentId'),
      create: withInput<V.VisualizationCreateInput, V.Visualization>('visualization_create'),
      update: withInput<V.VisualizationUpdateInput, V.Visualization>('visualization_update'),
      delete: keyed<T.Id, T.OkAck>('visualization_delete', 'id'),
    },

    dashboard: {
      summary: keyed<T.Id, P.DashboardSummary>('dashboard_summary', 'projectId'),
    },

    search: {
      query: keyed<string, W.SearchReply>('search_query', 'rawQuery'),
    },

    settings: {
      get: none<Record<string, string>>('settings_get'),
      set: (key: string, value: string) =>
        plain<{ key: string; value: string }, Record<string, string>>('settings_set')({ key, value }),
    },

    backup: {
      /** `{ok: false}` when the save dialog was cancelled, else `{ok: true, filePath}`. */
      exportProject: keyed<T.Id, P.BackupExportResult>('backup_export_project', 'projectId'),
      /** Resolves to the imported project row, or null when the user cancelled. The project
       *  goes into the research line given, or into none when it is left out. */
      importProject: keyed<T.Id | undefined, P.Project | null>(
        'backup_import_project',
        'researchLineId',
      ),
    },

    serverSetup: {
      pickFolder: none<string | null>('server_pick_folder'),
      start: withInput<O.StartInput, O.ServerStartResult>('server_start'),
      stop: none<T.OkAck>('server_stop'),
    },

    connections: {
      list: none<R.Connection[]>('connections_list'),
      login: withInput<R.LoginInput, R.Connection>('connections_login'),
      register: withInput<R.RegisterInput, R.Connection>('connections_register'),
      remove: keyed<T.Id, T.OkAck>('connections_remove', 'id'),
      remoteProjects: keyed<T.Id, R.RemoteProject[]>('connections_remote_projects', 'connectionId'),
      remoteCreateProject: withInput<R.RemoteCreateProjectInput, R.RemoteProject>(
        'connections_remote_create_project',
      ),
      remoteResearchLines: keyed<T.Id, R.RemoteResearchLine[]>(
        'connections_remote_research_lines',
        'connectionId',
      ),
      remoteCreateResearchLine: withInput<R.RemoteCreateResearchLineInput, R.RemoteResearchLine>(
        'connections_remote_create_research_line',
      ),
      remoteResearchLineMembers: withInput<R.RemoteResearchLineInput, R.RemoteMember[]>(
        'connections_remote_research_line_members',
      ),
      remoteAddResearchLineMember: withInput<R.RemoteAddResearchLineMemberInput, unknown>(
        'connections_remote_add_research_line_member',
      ),
      remoteExperiments: withInput<R.RemoteProjectInput, R.RemoteExperiment[]>(
        'connections_remote_experiments',
      ),
      remoteCreateExperiment: withInput<R.RemoteCreateExperimentInput, R.RemoteExperiment>(
        'connections_remote_create_experiment',
      ),
      remoteUpdateExperiment: withInput<R.RemoteUpdateExperimentInput, R.RemoteExperiment>(
        'connections_remote_update_experiment',
      ),
      remoteNotes: withInput<R.RemoteNotesInput, R.RemoteNote[]>('connections_remote_notes'),
      remoteCreateNote: withInput<R.RemoteCreateNoteInput, R.RemoteNote>(
        'connections_remote_create_note',
      ),
      remoteActivity: withInput<R.RemoteProjectInput, unknown[]>('connections_remote_activity'),
      remoteMembers: withInput<R.RemoteProjectInput, R.RemoteMember[]>(
        'connections_remote_members',
      ),
      remoteAddMember: withInput<R.RemoteAddMemberInput, unknown>('connections_remote_add_member'),
      remoteUpdateMemberRole: withInput<R.RemoteUpdateMemberRoleInput, unknown>(
        'connections_remote_update_member_role',
      ),
      subscribeProject: withInput<R.SubscribeInput, T.OkAck>('connections_subscribe_project'),
      unsubscribeProject: withInput<R.SubscribeInput, T.OkAck>('connections_unsubscribe_project'),
      onRemoteEvent: (handler: (event: R.RemoteEvent) => void): StopListening =>
        subscribe('remote-event', handler),
    },

    migration: {
      uploadProject: withInput<R.UploadProjectInput, R.MigrationResult>(
        'migration_upload_project',
      ),
    },

    attachments: {
      list: keyed<T.Id, A.Attachment[]>('attachment_list', 'experimentId'),
      versions: keyed<T.Id, A.AttachmentVersion[]>('attachment_versions', 'attachmentId'),
      /** Resolves to null when the user cancelled the file dialog. */
      add: plain<A.AttachmentAddArgs, A.Attachment | null>('attachment_add'),
      addVersion: plain<A.AttachmentAddVersionArgs, A.Attachment | null>('attachment_add_version'),
      export: plain<A.AttachmentExportArgs, A.AttachmentExportResult>('attachment_export'),
      open: keyed<T.Id, T.OkAck>('attachment_open', 'versionId'),
      preview: keyed<T.Id, A.AttachmentPreview>('attachment_preview', 'versionId'),
      /** Browser mode: the content one chunk at a time, for a download. */
      readChunk: plain<A.AttachmentReadChunkArgs, A.AttachmentChunk>('attachment_read_chunk'),
      delete: keyed<T.Id, T.OkAck>('attachment_delete', 'id'),
      onProgress: (handler: (event: A.AttachmentProgress) => void): StopListening =>
        subscribe('attachment:progress', handler),
    },

    tags: {
      list: none<TG.TagWithCount[]>('tag_list'),
      listForProject: keyed<T.Id, TG.ExperimentTag[]>('tag_list_for_project', 'projectId'),
      ofExperiment: keyed<T.Id, TG.Tag[]>('experiment_tags', 'experimentId'),
      setForExperiment: plain<TG.ExperimentTagsSetArgs, TG.Tag[]>('experiment_tags_set'),
    },

    codeRunner: {
      detectInterpreters: none<CR.InterpreterInfo[]>('code_detect_interpreters'),
      pickFolder: none<CR.PickedFolder | null>('code_pick_folder'),
      /** The folder shown last, listed again without a dialog; null when it is gone. */
      openFolder: keyed<string, CR.PickedFolder | null>('code_open_folder', 'folderPath'),
      pickFile: none<string | null>('code_pick_file'),
      readFile: keyed<string, string>('code_read_file', 'filePath'),
      writeFile: withInput<CR.WriteFileInput, T.OkAck>('code_write_file'),
      run: withInput<CR.RunInput, CR.RunStarted>('code_run'),
      /** Without an experiment id, lists the runs that belong to no experiment. */
      listRuns: keyed<T.Id | null | undefined, CR.ScriptRun[]>('code_list_runs', 'experimentId'),
      readLog: keyed<string, string>('code_read_log', 'logPath'),
      onRunStatus: (handler: (event: CR.RunStatusEvent) => void): StopListening =>
        subscribe('code:run-status', handler),
      // Beyond the basic workbench: stopping a run and its output while it runs.
      stopRun: keyed<T.Id, T.OkAck>('code_stop_run', 'runId'),
      onRunOutput: (handler: (event: CR.RunOutputEvent) => void): StopListening =>
        subscribe('code:run-output', handler),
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

/** Browser mode only: the channel through which the host asks the page to draw file dialogs. */
export function hostDialogChannel(): HostDialogChannel | null {
  return active?.transport.hostDialogs ?? null
}
