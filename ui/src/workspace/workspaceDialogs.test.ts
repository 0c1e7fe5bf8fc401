import { describe, expect, it, vi } from 'vitest'
import { ref } from 'vue'
import { createProjectStore } from '../project/projectStore'
import type { Project } from '../project/types'
import { createBridge } from '../shell/bridge'
import { createFakeTransport } from '../shell/fakeTransport'
import { useWorkspaceDialogs } from './workspaceDialogs'
import { useBackupImport } from './workspaceImport'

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
    d.open('project', { researchLineId: 'l1' })
    d.name.value = '  Termico '
    d.description.value = '   '
    await d.submit()
    expect(d.kind.value).toBe(null)
    d.open('remoteProject', { connectionId: 'c1', researchLineId: 'rl1' })
    d.name.value = 'Remoto'
    d.description.value = ' descr '
    await d.submit()
    expect(d.kind.value).toBe(null)
    d.openInvite('c1', 'rl1')
    d.inviteUsername.value = ' m.rossi '
    d.invitePassword.value = '  '
    await d.submitInvite()
    expect(answer.mock.calls).toEqual([
      [{ name: 'Termico', description: undefined, researchLineId: 'l1' }],
      ['c1', { name: 'Remoto', description: 'descr', researchLineId: 'rl1' }],
      ['c1', 'rl1', { username: 'm.rossi', password: undefined, displayName: undefined, role: 'ricercatore' }],
    ])
    expect([d.kind.value, d.inviteOpen.value]).toEqual([null, false])
  })

  it.each([
    ['project', { researchLineId: 'l1' }, 'projects.create', [{ name: 'N', description: undefined, researchLineId: 'l1' }]],
    ['line', {}, 'lines.create', [{ name: 'N', description: undefined }]],
    ['remoteLine', { connectionId: 'c1' }, 'createRemoteResearchLine', ['c1', { name: 'N', description: undefined }]],
    ['remoteProject', { connectionId: 'c1', researchLineId: 'rl1' }, 'createRemoteProject', ['c1', { name: 'N', description: undefined, researchLineId: 'rl1' }]],
  ] as const)('a %s dialog sends its command to its target', async (kind, target, command, args) => {
    const sent: unknown[][] = []
    const record = (name: string) => async (...a: unknown[]) => void sent.push([name, ...a])
    const d = useWorkspaceDialogs({
      projects: { create: record('projects.create') },
      lines: { create: record('lines.create') },
      connections: {
        createRemoteResearchLine: record('createRemoteResearchLine'),
        createRemoteProject: record('createRemoteProject'),
        addRemoteResearchLineMember: record('addRemoteResearchLineMember'),
      },
    } as never)
    d.open(kind, target)
    d.name.value = 'N'
    await d.submit()
    expect(sent).toEqual([[command, ...args]])
  })

  it.each([
    ['project', { researchLineId: 'l1' }, { id: 'p9' }, [{ connectionId: null, projectId: 'p9' }]],
    ['remoteProject', { connectionId: 'c1', researchLineId: 'rl1' }, { id: 'r9' }, [{ connectionId: 'c1', projectId: 'r9' }]],
    ['line', {}, { id: 'l9' }, []],
    ['project', { researchLineId: 'l1' }, 'Errore di rete', []],
  ] as const)('a created %s is opened when it is a project (%#)', async (kind, target, answer, opened) => {
    const reply = async () => {
      if (typeof answer === 'string') throw answer
      return answer
    }
    const places: unknown[] = []
    const d = useWorkspaceDialogs(
      {
        projects: { create: reply },
        lines: { create: reply },
        connections: { createRemoteProject: reply },
      } as never,
      () => undefined,
      (place) => places.push(place),
    )
    d.open(kind, target)
    d.name.value = 'N'
    await d.submit()
    expect(places).toEqual(opened)
  })

  it('does nothing when the first field is blank', async () => {
    const { stores: s, answer } = stores()
    const d = useWorkspaceDialogs(s)
    d.open('line')
    d.name.value = '   '
    await d.submit()
    expect(d.kind.value).toBe('line')
    d.open('remoteLine', { connectionId: 'c1' })
    await d.submit()
    expect(answer).not.toHaveBeenCalled()
    expect(d.kind.value).toBe('remoteLine')
  })

  it('keeps the dialog open with its inputs when the command fails', async () => {
    const { stores: s } = stores(true)
    const report = vi.fn()
    const d = useWorkspaceDialogs(s, report)
    d.open('line')
    d.name.value = 'Linea'
    await d.submit()
    expect([d.kind.value, d.name.value]).toEqual(['line', 'Linea'])
    d.openInvite('c1', 'rl1')
    d.inviteUsername.value = 'm.rossi'
    await d.submitInvite()
    expect([d.inviteOpen.value, d.inviteUsername.value]).toEqual([true, 'm.rossi'])
    expect(report.mock.calls).toEqual([
      ['research line create', 'Errore di rete'],
      ['research line invite', 'Errore di rete'],
    ])
  })

  it('sends one command for a double submit, and accepts a new one after the answer', async () => {
    const { stores: s, answer } = stores()
    const d = useWorkspaceDialogs(s)
    d.open('line')
    d.name.value = 'Linea'
    await Promise.all([d.submit(), d.submit()])
    expect(answer).toHaveBeenCalledTimes(1)
    expect(d.kind.value).toBe(null)
    d.open('line')
    d.name.value = 'Altra'
    await d.submit()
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
    d.open('project', { researchLineId: 'l1' })
    d.name.value = 'a'
    d.description.value = 'b'
    d.close()
    d.open('project', { researchLineId: 'l1' })
    expect([d.name.value, d.description.value]).toEqual(['', ''])
  })
})

describe('backup import', () => {
  const row = { id: 'imp', name: 'Importato', research_line_id: 'l2' } as Project

  function setup(lineIds: string[], answer: Project | null | 'fail') {
    const projects = createProjectStore(createBridge(createFakeTransport()))
    projects.projects.value = [{ id: 'a' } as Project]
    const importProject = vi.fn(async (_line?: string) => {
      if (answer === 'fail') throw 'Linea di ricerca non trovata'
      return answer
    })
    const report = vi.fn()
    const openProject = vi.fn()
    const flow = useBackupImport({
      importProject,
      projects,
      lines: ref(lineIds.map((id) => ({ id }))),
      openProject,
      report,
    })
    const ids = () => projects.projects.value.map((p) => p.id)
    return { flow, importProject, openProject, report, ids }
  }

  it.each([
    ['the line chosen in the picker', ['l1', 'l2'], 'l2', row, ['imp', 'a'], ['imp']],
    ['the preselected first line', ['l1', 'l2'], null, row, ['imp', 'a'], ['imp']],
    ['a cancelled file choice', ['l1'], null, null, ['a'], []],
  ])('imports into %s', async (_, lines, chosen, answer, ids, opened) => {
    const s = setup(lines, answer)
    await s.flow.start()
    expect([s.flow.choosing.value, s.flow.researchLineId.value]).toEqual([true, 'l1'])
    expect(s.importProject).not.toHaveBeenCalled()
    if (chosen) s.flow.researchLineId.value = chosen
    const done = s.flow.confirm()
    expect(s.flow.choosing.value).toBe(false)
    await done
    expect(s.importProject.mock.calls).toEqual([[chosen ?? 'l1']])
    expect(s.ids()).toEqual(ids)
    expect(s.openProject.mock.calls.flat()).toEqual(opened)
  })

  it('goes straight to the file chooser when there is no line, and reports a failure', async () => {
    const s = setup([], 'fail')
    await s.flow.start()
    expect(s.flow.choosing.value).toBe(false)
    expect(s.importProject.mock.calls).toEqual([[undefined]])
    expect(s.report).toHaveBeenCalledWith('backup import', 'Linea di ricerca non trovata')
    expect(s.ids()).toEqual(['a'])
  })

  it('imports nothing when the picker is cancelled', async () => {
    const s = setup(['l1'], row)
    await s.flow.start()
    s.flow.cancel()
    await s.flow.confirm()
    expect(s.importProject).not.toHaveBeenCalled()
  })
})
