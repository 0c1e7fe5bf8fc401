import { describe, expect, it, vi } from 'vitest'
import { createBridge } from '../shell/bridge'
import { createFakeTransport } from '../shell/fakeTransport'
import { createProjectStore } from '../shell/projectStore'
import type { Project } from '../shell/types'
import { useWorkspaceDialogs } from './workspaceDialogs'
import { importBackup } from './workspaceImport'

function stores(fail = false) {
  const answer = vi.fn(async (..._args: unknown[]) => {
    if (fail) throw 'Errore di rete'
    return {}
  })
  return {
    answer,
    stores: {
      projects: { create: answer },
      lines: { create: answer },
      connections: {
        createRemoteResearchLine: answer,
        createRemoteProject: answer,
        addRemoteResearchLineMember: answer,
      },
    } as never,
  }
}

describe('workspace dialogs', () => {
  it('sends trimmed texts, leaves blank descriptions out and closes on success', async () => {
    const { stores: s, answer } = stores()
    const d = useWorkspaceDialogs(s)
    d.openCreateProject('l1')
    d.newName.value = '  Termico '
    d.newDescription.value = '   '
    await d.submitCreateProject()
    d.openCreateRemoteProject('c1', 'rl1')
    d.newRemoteName.value = 'Remoto'
    d.newRemoteDescription.value = ' descr '
    await d.submitCreateRemoteProject()
    d.openInvite('c1', 'rl1')
    d.inviteUsername.value = ' m.rossi '
    d.invitePassword.value = '  '
    await d.submitInvite()
    expect(answer.mock.calls).toEqual([
      [{ name: 'Termico', description: undefined, researchLineId: 'l1' }],
      ['c1', { name: 'Remoto', description: 'descr', researchLineId: 'rl1' }],
      ['c1', 'rl1', { username: 'm.rossi', password: undefined, displayName: undefined, role: 'ricercatore' }],
    ])
    expect([d.createOpen.value, d.createRemoteOpen.value, d.inviteOpen.value]).toEqual([false, false, false])
  })

  it('does nothing when the first field is blank', async () => {
    const { stores: s, answer } = stores()
    const d = useWorkspaceDialogs(s)
    d.openCreateLine()
    d.newLineName.value = '   '
    await d.submitCreateLine()
    d.openCreateRemoteLine('c1')
    await d.submitCreateRemoteLine()
    expect(answer).not.toHaveBeenCalled()
    expect([d.createLineOpen.value, d.createRemoteLineOpen.value]).toEqual([true, true])
  })

  it('keeps the dialog open with its inputs when the command fails', async () => {
    const { stores: s } = stores(true)
    const d = useWorkspaceDialogs(s)
    d.openCreateLine()
    d.newLineName.value = 'Linea'
    await d.submitCreateLine()
    expect([d.createLineOpen.value, d.newLineName.value]).toEqual([true, 'Linea'])
  })

  it('sends one command for a double submit, and accepts a new one after the answer', async () => {
    const { stores: s, answer } = stores()
    const d = useWorkspaceDialogs(s)
    d.openCreateLine()
    d.newLineName.value = 'Linea'
    await Promise.all([d.submitCreateLine(), d.submitCreateLine()])
    expect(answer).toHaveBeenCalledTimes(1)
    expect(d.createLineOpen.value).toBe(false)
    d.openCreateLine()
    d.newLineName.value = 'Altra'
    await d.submitCreateLine()
    expect(answer).toHaveBeenCalledTimes(2)
  })

  it('clears the fields and presets the role each time a dialog opens', () => {
    const { stores: s } = stores()
    const d = useWorkspaceDialogs(s)
    d.openInvite('c1', 'rl1')
    d.inviteUsername.value = 'a'
    d.inviteRole.value = 'osservatore'
    d.inviteOpen.value = false
    d.openInvite('c1', 'rl2')
    expect([d.inviteUsername.value, d.inviteRole.value]).toEqual(['', 'ricercatore'])
  })
})

describe('backup import', () => {
  const row = { id: 'imp', name: 'Importato', research_line_id: 'gone' } as Project

  it.each([
    ['an imported project', row, ['imp', 'a'], ['imp']],
    ['a cancelled choice', null, ['a'], []],
  ])('%s', async (_, answer, ids, opened) => {
    const projects = createProjectStore(createBridge(createFakeTransport()))
    projects.projects.value = [{ id: 'a' } as Project]
    const openProject = vi.fn()
    await importBackup({ importProject: async () => answer, projects, openProject })
    expect(projects.projects.value.map((p) => p.id)).toEqual(ids)
    expect(openProject.mock.calls.flat()).toEqual(opened)
  })
})
