// The sidebar's creation dialogs: four that ask for a name and a description, and the invite.
// Each opens with empty fields; a submit with a blank first field does nothing; texts are sent
// trimmed and blank optional ones are left out; a failed command leaves the dialog open with
// its inputs.
import { ref } from 'vue'
import type { ProjectStore } from '../project/projectStore'
import type { ConnectionsStore } from '../remote/connectionsStore'
import { idle, loading, type AsyncState } from '../shell/asyncState'
import { attempt, reportFailure, type ReportFailure } from '../shell/failures'
import { DEFAULT_ROLE, type Role } from '../shell/labels'
import { optionalText, requiredText } from '../shell/records'
import type { Id } from '../shell/types'
import type { ResearchLineStore } from './researchLineStore'

export interface DialogStores {
  projects: Pick<ProjectStore, 'create'>
  lines: Pick<ResearchLineStore, 'create'>
  connections: Pick<
    ConnectionsStore,
    'createRemoteResearchLine' | 'createRemoteProject' | 'addRemoteResearchLineMember'
  >
}

/** Name and optional description, as the four creation dialogs collect them. */
export function namedFields(name: string, description: string) {
  const trimmed = requiredText(name)
  return trimmed === null ? null : { name: trimmed, description: optionalText(description) }
}

export function memberFields(username: string, password: string, displayName: string, role: string) {
  const user = requiredText(username)
  if (user === null) return null
  return {
    username: user,
    password: optionalText(password),
    displayName: optionalText(displayName),
    role,
  }
}

export type NameDialogKind = 'project' | 'line' | 'remoteLine' | 'remoteProject'

/** Where a created record goes; each kind reads only the ids it needs. */
export interface DialogTarget {
  connectionId: Id
  researchLineId: Id
}

export interface NameDialogTexts {
  title: string
  nameLabel: string
  namePlaceholder: string
  submitLabel: string
}

const PROJECT_TEXTS = {
  nameLabel: 'Nome progetto',
  namePlaceholder: 'es. Effetti dello stress termico su X',
  submitLabel: 'Crea progetto',
}
const LINE_TEXTS = {
  nameLabel: 'Nome linea di ricerca',
  namePlaceholder: 'es. Neuroscienze computazionali',
  submitLabel: 'Crea linea di ricerca',
}

export const NAME_DIALOG_TEXTS: Record<NameDialogKind, NameDialogTexts> = {
  project: { title: 'Nuovo progetto', ...PROJECT_TEXTS },
  line: { title: 'Nuova linea di ricerca', ...LINE_TEXTS },
  remoteLine: { title: 'Nuova linea di ricerca (server)', ...LINE_TEXTS },
  remoteProject: { title: 'Nuovo progetto (server)', ...PROJECT_TEXTS },
}

type NamedFields = NonNullable<ReturnType<typeof namedFields>>

interface NameCommand {
  what: string
  send(fields: NamedFields, target: DialogTarget): Promise<unknown>
  /** A created project is opened: where it is, from the command's answer. */
  opens?: (created: unknown, target: DialogTarget) => CreatedProject | null
}

/** A project just created, local (no connection) or on a server. */
export interface CreatedProject {
  connectionId: Id | null
  projectId: Id
}

function createdId(created: unknown): Id | null {
  const id = (created as { id?: unknown } | null)?.id
  return typeof id === 'string' && id !== '' ? id : null
}

function nameCommands(stores: DialogStores): Record<NameDialogKind, NameCommand> {
  return {
    project: {
      what: 'project create',
      send: (fields, { researchLineId }) => stores.projects.create({ ...fields, researchLineId }),
      opens: (created) => {
        const projectId = createdId(created)
        return projectId === null ? null : { connectionId: null, projectId }
      },
    },
    line: {
      what: 'research line create',
      send: (fields) => stores.lines.create(fields),
    },
    remoteLine: {
      what: 'remote research line create',
      send: (fields, { connectionId }) => stores.connections.createRemoteResearchLine(connectionId, fields),
    },
    remoteProject: {
      what: 'remote project create',
      send: (fields, { connectionId, researchLineId }) =>
        stores.connections.createRemoteProject(connectionId, { ...fields, researchLineId }),
      opens: (created, { connectionId }) => {
        const projectId = createdId(created)
        return projectId === null ? null : { connectionId, projectId }
      },
    },
  }
}

const NO_TARGET: DialogTarget = { connectionId: '', researchLineId: '' }

/** `openProject` shows a project the name dialog has just created. */
export function useWorkspaceDialogs(
  stores: DialogStores,
  report: ReportFailure = reportFailure,
  openProject: (created: CreatedProject) => void = () => undefined,
) {
  const commands = nameCommands(stores)
  // The open name dialog, if any; only one can be open, so they share their fields.
  const kind = ref<NameDialogKind | null>(null)
  const name = ref('')
  const description = ref('')
  // Invite to a remote research line.
  const inviteOpen = ref(false)
  const inviteUsername = ref('')
  const invitePassword = ref('')
  const inviteDisplayName = ref('')
  const inviteRole = ref<Role | string>(DEFAULT_ROLE)
  // Targets are not shown, so they need not be observable.
  let target: DialogTarget = NO_TARGET
  let inviteTarget: DialogTarget = NO_TARGET
  // The submission on its way, if any: a second click or Enter meanwhile would create the
  // record twice, so it is ignored.
  const sending = ref<AsyncState<unknown>>(idle())

  // Bad input the back end refuses belongs to the dialog's main field: "name" for the name
  // dialogs, "username" for the invitation.
  async function send(what: string, action: () => Promise<unknown>, field: string): Promise<boolean> {
    if (sending.value.status === 'loading') return false
    sending.value = loading()
    sending.value = await attempt(what, action, report, { field })
    return sending.value.status === 'loaded'
  }

  return {
    kind,
    name,
    description,
    inviteOpen,
    inviteUsername,
    invitePassword,
    inviteDisplayName,
    inviteRole,
    sending,

    open(next: NameDialogKind, where: Partial<DialogTarget> = {}) {
      target = { ...NO_TARGET, ...where }
      name.value = ''
      description.value = ''
      kind.value = next
    },
    close() {
      kind.value = null
    },
    async submit() {
      const current = kind.value
      if (current === null) return
      const fields = namedFields(name.value, description.value)
      if (!fields) return
      const command = commands[current]
      const where = target
      let created: unknown
      const sent = await send(
        command.what,
        async () => (created = await command.send(fields, where)),
        'name',
      )
      if (!sent) return
      if (kind.value === current) kind.value = null
      const place = command.opens?.(created, where)
      if (place) openProject(place)
    },

    openInvite(connectionId: Id, researchLineId: Id) {
      inviteTarget = { connectionId, researchLineId }
      inviteUsername.value = ''
      invitePassword.value = ''
      inviteDisplayName.value = ''
      inviteRole.value = DEFAULT_ROLE
      inviteOpen.value = true
    },
    async submitInvite() {
      const fields = memberFields(
        inviteUsername.value,
        invitePassword.value,
        inviteDisplayName.value,
        inviteRole.value,
      )
      if (!fields) return
      const { connectionId, researchLineId } = inviteTarget
      const ok = await send(
        'research line invite',
        () => stores.connections.addRemoteResearchLineMember(connectionId, researchLineId, fields),
        'username',
      )
      if (ok) inviteOpen.value = false
    },
  }
}
