// The sidebar's five creation dialogs. Each opens with empty fields; a submit with a blank
// first field does nothing; texts are sent trimmed and blank optional ones are left out; a
// failed command leaves the dialog open with its inputs.
import { ref } from 'vue'
import type { ConnectionsStore } from '../shell/connectionsStore'
import { logFailure } from '../shell/failures'
import { DEFAULT_ROLE, type Role } from '../shell/labels'
import type { ProjectStore } from '../shell/projectStore'
import { optionalText, requiredText } from '../shell/records'
import type { ResearchLineStore } from '../shell/researchLineStore'
import type { Id } from '../shell/types'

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

export function useWorkspaceDialogs(stores: DialogStores) {
  // New local project.
  const createOpen = ref(false)
  const newName = ref('')
  const newDescription = ref('')
  const createResearchLineId = ref<Id>('')
  // New local research line.
  const createLineOpen = ref(false)
  const newLineName = ref('')
  const newLineDescription = ref('')
  // New remote research line.
  const createRemoteLineOpen = ref(false)
  const newRemoteLineName = ref('')
  const newRemoteLineDescription = ref('')
  // New remote project.
  const createRemoteOpen = ref(false)
  const newRemoteName = ref('')
  const newRemoteDescription = ref('')
  // Invite to a remote research line.
  const inviteOpen = ref(false)
  const inviteUsername = ref('')
  const invitePassword = ref('')
  const inviteDisplayName = ref('')
  const inviteRole = ref<Role | string>(DEFAULT_ROLE)
  // Targets of the remote dialogs; not shown, so not observable.
  let activeConnectionId: Id = ''
  let activeRemoteLineId: Id = ''
  // A second click or Enter while the first command is on its way would create the record twice.
  let busy = false

  async function attempt(what: string, action: () => Promise<unknown>): Promise<boolean> {
    if (busy) return false
    busy = true
    try {
      await action()
      return true
    } catch (failure) {
      logFailure(what, failure)
      return false
    } finally {
      busy = false
    }
  }

  return {
    createOpen,
    newName,
    newDescription,
    createResearchLineId,
    createLineOpen,
    newLineName,
    newLineDescription,
    createRemoteLineOpen,
    newRemoteLineName,
    newRemoteLineDescription,
    createRemoteOpen,
    newRemoteName,
    newRemoteDescription,
    inviteOpen,
    inviteUsername,
    invitePassword,
    inviteDisplayName,
    inviteRole,

    openCreateProject(researchLineId: Id) {
      createResearchLineId.value = researchLineId
      newName.value = ''
      newDescription.value = ''
      createOpen.value = true
    },
    async submitCreateProject() {
      const fields = namedFields(newName.value, newDescription.value)
      if (!fields) return
      const researchLineId = createResearchLineId.value
      if (await attempt('project create', () => stores.projects.create({ ...fields, researchLineId })))
        createOpen.value = false
    },

    openCreateLine() {
      newLineName.value = ''
      newLineDescription.value = ''
      createLineOpen.value = true
    },
    async submitCreateLine() {
      const fields = namedFields(newLineName.value, newLineDescription.value)
      if (!fields) return
      if (await attempt('research line create', () => stores.lines.create(fields)))
        createLineOpen.value = false
    },

    openCreateRemoteLine(connectionId: Id) {
      activeConnectionId = connectionId
      newRemoteLineName.value = ''
      newRemoteLineDescription.value = ''
      createRemoteLineOpen.value = true
    },
    async submitCreateRemoteLine() {
      const fields = namedFields(newRemoteLineName.value, newRemoteLineDescription.value)
      if (!fields) return
      const connectionId = activeConnectionId
      const ok = await attempt('remote research line create', () =>
        stores.connections.createRemoteResearchLine(connectionId, fields),
      )
      if (ok) createRemoteLineOpen.value = false
    },

    openCreateRemoteProject(connectionId: Id, researchLineId: Id) {
      activeConnectionId = connectionId
      activeRemoteLineId = researchLineId
      newRemoteName.value = ''
      newRemoteDescription.value = ''
      createRemoteOpen.value = true
    },
    async submitCreateRemoteProject() {
      const fields = namedFields(newRemoteName.value, newRemoteDescription.value)
      if (!fields) return
      const connectionId = activeConnectionId
      const researchLineId = activeRemoteLineId
      const ok = await attempt('remote project create', () =>
        stores.connections.createRemoteProject(connectionId, { ...fields, researchLineId }),
      )
      if (ok) createRemoteOpen.value = false
    },

    openInvite(connectionId: Id, researchLineId: Id) {
      activeConnectionId = connectionId
      activeRemoteLineId = researchLineId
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
      const connectionId = activeConnectionId
      const researchLineId = activeRemoteLineId
      const ok = await attempt('research line invite', () =>
        stores.connections.addRemoteResearchLineMember(connectionId, researchLineId, fields),
      )
      if (ok) inviteOpen.value = false
    },
  }
}
