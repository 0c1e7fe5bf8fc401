// A project kept on a collaboration server: its board and notes, its members, and the live
// subscription that reloads it (with a short notice) whenever a collaborator changes it.
import { ref, shallowRef, type Ref } from 'vue'
import { putFirst } from '../project/board'
import {
  createExperimentDialog,
  createStatusMoves,
  type ExperimentDialog,
  type StatusMoves,
} from '../project/boardActions'
import type { Bridge, StopListening } from '../shell/bridge'
import { attempt, failureMessage, logFailure, reportFailure, type ReportFailure } from '../shell/failures'
import { DEFAULT_ROLE } from '../shell/labels'
import { realClock, type Clock } from '../shell/clock'
import { optionalText, requiredText } from '../shell/records'
import type { Id } from '../shell/types'
import type { RemoteEvent, RemoteExperiment, RemoteMember, RemoteNote, RemoteProject } from './types'

export const TOAST_MS = 3500
export const LOAD_FALLBACK = 'Errore di connessione al server'

const TOAST_TEXTS: Record<string, string> = {
  'experiment:created': 'Nuovo esperimento aggiunto da un collaboratore',
  'experiment:updated': 'Un esperimento è stato aggiornato',
  'note:created': 'Nuova nota aggiunta da un collaboratore',
}

export function toastText(eventName: string): string {
  return TOAST_TEXTS[eventName] ?? 'Aggiornamento dal server'
}

export interface ProjectPair {
  connectionId: Id
  projectId: Id
}

/** Only events of the subscribed project on the subscribed server concern the view. */
export function concerns(active: ProjectPair | null, event: RemoteEvent): boolean {
  return (
    active !== null &&
    event.connectionId === active.connectionId &&
    event.projectId === active.projectId
  )
}

export interface RemoteProjectView extends ExperimentDialog, StatusMoves<RemoteExperiment> {
  connectionId: Ref<Id>
  projectId: Ref<Id>
  project: Ref<RemoteProject | null>
  experiments: Ref<RemoteExperiment[]>
  selected: Ref<RemoteExperiment | null>
  notes: Ref<RemoteNote[]>
  newNoteBody: Ref<string>
  loadError: Ref<string>
  toast: Ref<string>
  membersOpen: Ref<boolean>
  members: Ref<RemoteMember[]>
  newMemberUsername: Ref<string>
  newMemberPassword: Ref<string>
  newMemberRole: Ref<string>
  /** Starts listening to live events; call once when the view is created. */
  listen(): void
  /** The route now names this project: leave the old one, load, then subscribe. */
  show(connectionId: Id | undefined, projectId: Id | undefined): Promise<void>
  /** The view goes away: stop listening and leave the project. */
  dispose(): void
  load(): Promise<void>
  select(experiment: RemoteExperiment): Promise<void>
  closePanel(): void
  create(): Promise<void>
  addNote(): Promise<void>
  openMembers(): Promise<void>
  addMember(): Promise<void>
  changeRole(member: RemoteMember, role: string): Promise<void>
}

export function createRemoteProjectView(
  bridge: Bridge,
  report: ReportFailure = reportFailure,
  clock: Clock = realClock,
): RemoteProjectView {
  const api = bridge.connections
  const connectionId = ref<Id>('')
  const projectId = ref<Id>('')
  const project = ref<RemoteProject | null>(null)
  // Replaced whole on every change, never edited in place: no need to watch inside each row.
  const experiments = shallowRef<RemoteExperiment[]>([])
  const selected = ref<RemoteExperiment | null>(null)
  const notes = ref<RemoteNote[]>([])
  const newNoteBody = ref('')
  const loadError = ref('')
  const toast = ref('')
  const dialog = createExperimentDialog()
  const { createOpen, newTitle, newHypothesis } = dialog
  const membersOpen = ref(false)
  const members = ref<RemoteMember[]>([])
  const newMemberUsername = ref('')
  const newMemberPassword = ref('')
  const newMemberRole = ref<string>(DEFAULT_ROLE)

  let active: ProjectPair | null = null
  let stopListening: StopListening | null = null
  let toastTimer: unknown = null
  let loads = 0
  let noteLoads = 0

  const pair = (): ProjectPair => ({ connectionId: connectionId.value, projectId: projectId.value })
  const samePair = (a: ProjectPair) =>
    a.connectionId === connectionId.value && a.projectId === projectId.value

  function leave(): void {
    if (!active) return
    const left = active
    active = null
    api.unsubscribeProject(left).catch((f: unknown) => logFailure('unsubscribe', f))
  }

  async function load(): Promise<void> {
    const run = ++loads
    const target = pair()
    loadError.value = ''
    try {
      const projects = await api.remoteProjects(target.connectionId)
      if (run !== loads) return
      project.value = projects.find((p) => p.id === target.projectId) ?? null
      const list = await api.remoteExperiments(target)
      if (run !== loads) return
      experiments.value = list
    } catch (failure) {
      if (run !== loads) return
      logFailure('remote project load', failure)
      loadError.value = failureMessage(failure, LOAD_FALLBACK)
    }
  }

  async function loadNotes(experiment: RemoteExperiment): Promise<void> {
    const run = ++noteLoads
    const outcome = await attempt(
      'remote notes load',
      () => api.remoteNotes({ connectionId: connectionId.value, experimentId: experiment.id }),
      report,
      { retry: () => void loadNotes(experiment), refresh: () => void load() },
    )
    if (run === noteLoads && outcome.status === 'loaded') notes.value = outcome.value
  }

  function showToast(text: string): void {
    toast.value = text
    if (toastTimer !== null) clock.cancel(toastTimer)
    toastTimer = clock.schedule(() => {
      toastTimer = null
      toast.value = ''
    }, TOAST_MS)
  }

  function onEvent(event: RemoteEvent): void {
    if (!concerns(active, event)) return
    showToast(toastText(event.event))
    void load()
    if (selected.value) void loadNotes(selected.value)
  }

  const moves = createStatusMoves(experiments, selected, async (change) => {
    const outcome = await attempt(
      'remote experiment update',
      () => api.remoteUpdateExperiment({ ...change, connectionId: connectionId.value }),
      report,
      { refresh: () => void load() },
    )
    return outcome.status === 'loaded' ? outcome.value : null
  })

  async function fetchMembers(): Promise<void> {
    const outcome = await attempt('members load', () => api.remoteMembers(pair()), report, {
      retry: () => void fetchMembers(),
    })
    if (outcome.status === 'loaded') members.value = outcome.value
  }

  // Without a subscription the page still works but hears nothing of the collaborators: worth
  // telling, with "Riprova" while the same project is on screen.
  function subscribe(target: ProjectPair): void {
    void attempt('subscribe', () => api.subscribeProject(target), report, {
      retry: () => {
        if (active && samePair(target)) subscribe(target)
      },
    })
  }

  function closePanel(): void {
    noteLoads++
    selected.value = null
    notes.value = []
  }

  const view: RemoteProjectView = {
    connectionId,
    projectId,
    project,
    experiments,
    selected,
    notes,
    newNoteBody,
    loadError,
    toast,
    ...dialog,
    ...moves,
    membersOpen,
    members,
    newMemberUsername,
    newMemberPassword,
    newMemberRole,
    listen() {
      stopListening ??= api.onRemoteEvent(onEvent)
    },
    async show(nextConnection, nextProject) {
      if (!nextConnection || !nextProject) return
      leave()
      connectionId.value = nextConnection
      projectId.value = nextProject
      closePanel()
      await load()
      const target = { connectionId: nextConnection, projectId: nextProject }
      // The route moved on while this project loaded: its own show() subscribes.
      if (!samePair(target) || active) return
      active = target
      subscribe(target)
    },
    dispose() {
      stopListening?.()
      stopListening = null
      leave()
      if (toastTimer !== null) clock.cancel(toastTimer)
      toastTimer = null
    },
    load,
    async select(experiment) {
      selected.value = experiment
      notes.value = []
      await loadNotes(experiment)
    },
    closePanel,
    async create() {
      const title = requiredText(newTitle.value)
      if (title === null) return
      const outcome = await attempt(
        'remote experiment create',
        () =>
          api.remoteCreateExperiment({
            ...pair(),
            title,
            hypothesis: optionalText(newHypothesis.value),
          }),
        report,
        { retry: () => void view.create(), field: 'title' },
      )
      if (outcome.status !== 'loaded') return
      // A collaborator's event may already have brought it in with a reload.
      if (!experiments.value.some((e) => e.id === outcome.value.id))
        experiments.value = putFirst(experiments.value, outcome.value)
      createOpen.value = false
    },
    async addNote() {
      const experiment = selected.value
      const body = requiredText(newNoteBody.value)
      if (!experiment || body === null) return
      const outcome = await attempt(
        'remote note create',
        () => api.remoteCreateNote({ connectionId: connectionId.value, experimentId: experiment.id, body }),
        report,
        { retry: () => void view.addNote(), refresh: () => void load() },
      )
      if (outcome.status !== 'loaded') return
      if (selected.value?.id === experiment.id) notes.value = putFirst(notes.value, outcome.value)
      newNoteBody.value = ''
    },
    async openMembers() {
      membersOpen.value = true
      await fetchMembers()
    },
    async addMember() {
      const username = requiredText(newMemberUsername.value)
      if (username === null) return
      const outcome = await attempt(
        'member add',
        () =>
          api.remoteAddMember({
            ...pair(),
            username,
            password: optionalText(newMemberPassword.value),
            role: newMemberRole.value,
          }),
        report,
        { retry: () => void view.addMember(), field: 'username' },
      )
      if (outcome.status !== 'loaded') return
      newMemberUsername.value = ''
      newMemberPassword.value = ''
      await fetchMembers()
    },
    async changeRole(member, role) {
      const outcome = await attempt(
        'member role',
        () => api.remoteUpdateMemberRole({ ...pair(), userId: member.id, role }),
        report,
        { retry: () => void view.changeRole(member, role), refresh: () => void fetchMembers() },
      )
      if (outcome.status === 'loaded')
        members.value = members.value.map((m) => (m.id === member.id ? { ...m, role } : m))
    },
  }
  return view
}
