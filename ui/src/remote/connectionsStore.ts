// Server connections and what each server offers. The per-server maps are replaced, never
// mutated, so every view reading them re-renders when one server's list arrives.
import { ref, type Ref } from 'vue'
import { idle, loaded, loading, type AsyncState } from '../shell/asyncState'
import { useBridge, type Bridge } from '../shell/bridge'
import { attempt, reportFailure, type ReportFailure } from '../shell/failures'
import type { Id } from '../shell/types'
import type {
  Connection,
  LoginInput,
  RegisterInput,
  RemoteProject,
  RemoteResearchLine,
} from './types'

export interface RemoteLineFields {
  name: string
  description?: string
}

export interface RemoteProjectFields {
  name: string
  description?: string
  researchLineId?: Id
}

export interface RemoteMemberFields {
  username: string
  password?: string
  displayName?: string
  role: string
}

export interface ConnectionsStore {
  connections: Ref<Connection[]>
  /** How the last load of the connection list went; a failed load keeps the list it had. */
  state: Ref<AsyncState>
  remoteProjects: Ref<ReadonlyMap<Id, RemoteProject[]>>
  remoteResearchLines: Ref<ReadonlyMap<Id, RemoteResearchLine[]>>
  /** The list, then every server's lists. Never rejects: failures are reported and kept in
   *  `state` and in each server's state. */
  load(): Promise<void>
  /** How loading a server's lists went: failed when either list could not be fetched. */
  serverState(connectionId: Id): AsyncState
  /** Both lists of one server again, its state following; never rejects. */
  reloadServer(connectionId: Id): Promise<void>
  /** One fetch each; these reject on failure and leave reporting to the caller. */
  loadRemoteProjects(connectionId: Id): Promise<void>
  loadRemoteResearchLines(connectionId: Id): Promise<void>
  projectsOf(connectionId: Id): RemoteProject[]
  researchLinesOf(connectionId: Id): RemoteResearchLine[]
  remoteProjectsByLine(connectionId: Id, researchLineId: Id): RemoteProject[]
  createRemoteResearchLine(connectionId: Id, fields: RemoteLineFields): Promise<RemoteResearchLine>
  createRemoteProject(connectionId: Id, fields: RemoteProjectFields): Promise<RemoteProject>
  addRemoteResearchLineMember(
    connectionId: Id,
    researchLineId: Id,
    fields: RemoteMemberFields,
  ): Promise<void>
  login(input: LoginInput): Promise<Connection>
  register(input: RegisterInput): Promise<Connection>
}

function withEntry<V>(map: ReadonlyMap<Id, V>, key: Id, value: V): Map<Id, V> {
  const next = new Map(map)
  next.set(key, value)
  return next
}

export function createConnectionsStore(
  bridge: Bridge,
  report: ReportFailure = reportFailure,
): ConnectionsStore {
  const connections = ref<Connection[]>([])
  const state = ref<AsyncState>(idle())
  const serverStates = ref<ReadonlyMap<Id, AsyncState>>(new Map())
  const remoteProjects = ref<ReadonlyMap<Id, RemoteProject[]>>(new Map())
  const remoteResearchLines = ref<ReadonlyMap<Id, RemoteResearchLine[]>>(new Map())

  async function loadRemoteProjects(connectionId: Id): Promise<void> {
    const list = await bridge.connections.remoteProjects(connectionId)
    remoteProjects.value = withEntry(remoteProjects.value, connectionId, list)
  }

  async function loadRemoteResearchLines(connectionId: Id): Promise<void> {
    const list = await bridge.connections.remoteResearchLines(connectionId)
    remoteResearchLines.value = withEntry(remoteResearchLines.value, connectionId, list)
  }

  const projectsOf = (connectionId: Id) => remoteProjects.value.get(connectionId) ?? []
  const researchLinesOf = (connectionId: Id) => remoteResearchLines.value.get(connectionId) ?? []

  const serverState = (connectionId: Id) => serverStates.value.get(connectionId) ?? idle()

  // One unreachable server must not hide the others: each fetch fails on its own.
  async function loadServer(connectionId: Id): Promise<void> {
    if (serverState(connectionId).status !== 'loaded')
      serverStates.value = withEntry(serverStates.value, connectionId, loading())
    // "Riprova" on either failure reloads the whole server, as its entry in the sidebar does.
    const recovery = { retry: () => void loadServer(connectionId) }
    const outcomes = await Promise.all([
      attempt('remote projects load', () => loadRemoteProjects(connectionId), report, recovery),
      attempt(
        'remote research lines load',
        () => loadRemoteResearchLines(connectionId),
        report,
        recovery,
      ),
    ])
    const failure = outcomes.find((o) => o.status === 'failed')
    serverStates.value = withEntry(serverStates.value, connectionId, failure ?? loaded())
  }

  // Signing in ends when the server accepts; its lists fill the sidebar when they arrive.
  function added(connection: Connection): Connection {
    connections.value = [...connections.value, connection]
    void loadServer(connection.id)
    return connection
  }

  async function load(): Promise<void> {
    const outcome = await attempt('connections load', bridge.connections.list, report, {
      state,
      retry: () => void load(),
    })
    if (outcome.status !== 'loaded') return
    connections.value = outcome.value
    await Promise.all(outcome.value.map((c) => loadServer(c.id)))
  }

  return {
    connections,
    state,
    remoteProjects,
    remoteResearchLines,
    load,
    serverState,
    reloadServer: loadServer,
    loadRemoteProjects,
    loadRemoteResearchLines,
    projectsOf,
    researchLinesOf,
    remoteProjectsByLine(connectionId, researchLineId) {
      return projectsOf(connectionId).filter((p) => p.research_line_id === researchLineId)
    },
    async createRemoteResearchLine(connectionId, fields) {
      const line = await bridge.connections.remoteCreateResearchLine({ ...fields, connectionId })
      remoteResearchLines.value = withEntry(remoteResearchLines.value, connectionId, [
        line,
        ...researchLinesOf(connectionId),
      ])
      return line
    },
    async createRemoteProject(connectionId, fields) {
      const project = await bridge.connections.remoteCreateProject({ ...fields, connectionId })
      remoteProjects.value = withEntry(remoteProjects.value, connectionId, [
        project,
        ...projectsOf(connectionId),
      ])
      return project
    },
    async addRemoteResearchLineMember(connectionId, researchLineId, fields) {
      await bridge.connections.remoteAddResearchLineMember({
        ...fields,
        connectionId,
        researchLineId,
      })
    },
    async login(input) {
      return added(await bridge.connections.login(input))
    },
    async register(input) {
      return added(await bridge.connections.register(input))
    },
  }
}

let shared: ConnectionsStore | null = null

export function useConnectionsStore(): ConnectionsStore {
  shared ??= createConnectionsStore(useBridge())
  return shared
}
