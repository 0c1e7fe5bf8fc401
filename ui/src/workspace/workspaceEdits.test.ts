import { describe, expect, it, vi } from 'vitest'
import { createProjectStore } from '../project/projectStore'
import { createBridge } from '../shell/bridge'
import { createFakeTransport } from '../shell/fakeTransport'
import type { Clock } from '../shell/clock'
import { createResearchLineStore } from './researchLineStore'
import { createUndoQueue } from './undoQueue'
import { useWorkspaceEdits } from './workspaceEdits'

function manualClock() {
  const timers = new Map<number, () => void>()
  let next = 0
  const clock: Clock = {
    schedule: (run) => (timers.set(++next, run), next),
    cancel: (handle) => void timers.delete(handle as number),
  }
  return { clock, pending: () => timers.size, runAll: () => [...timers.entries()].forEach(([id, run]) => (timers.delete(id), run())) }
}

const line = (id: string) => ({ id, name: `Linea ${id}`, description: null, created_at: '', updated_at: '' })
const project = (id: string, lineId: string) => ({
  id,
  name: `Progetto ${id}`,
  description: null,
  research_line_id: lineId,
  created_at: '',
  updated_at: '',
})

async function setup(open: string | null = null) {
  const transport = createFakeTransport()
  transport.respond('research_line_list', [line('l1'), line('l2')])
  transport.respond('project_list', [project('p1', 'l1'), project('p2', 'l1'), project('p3', 'l2')])
  transport.respond('experiment_list', [{ id: 'e1' }, { id: 'e2' }, { id: 'e3' }])
  transport.respond('research_line_update', ({ input }) => ({ ...line('l1'), ...(input as object) }))
  const bridge = createBridge(transport)
  const report = vi.fn()
  const lines = createResearchLineStore(bridge, report)
  const projects = createProjectStore(bridge, report)
  await Promise.all([lines.load(), projects.load()])
  const timers = manualClock()
  const queue = createUndoQueue(report, timers.clock)
  const leaveProject = vi.fn()
  const edits = useWorkspaceEdits({ bridge, lines, projects, queue, openProjectId: () => open, leaveProject, report })
  const lineOf = (id: string) => projects.projects.value.find((p) => p.id === id)?.research_line_id
  return { transport, lines, projects, queue, timers, edits, leaveProject, report, lineOf }
}

describe('workspace edits and undoable deletions', () => {
  it('edits a project in place, trimmed, and keeps the dialog open when the change fails', async () => {
    const { transport, projects, edits } = await setup()
    transport.respond('project_update', ({ input }) => ({ ...project('p1', 'l1'), ...(input as object) }))
    edits.openEdit('project', projects.projects.value[0]!)
    expect(edits.name.value).toBe('Progetto p1')
    edits.name.value = '  Ottica  '
    edits.description.value = '   '
    await edits.saveEdit()
    expect(transport.callsOf('project_update')[0]!.args).toEqual({ input: { id: 'p1', name: 'Ottica' } })
    expect(projects.projects.value.map((p) => p.name)).toEqual(['Ottica', 'Progetto p2', 'Progetto p3'])
    expect(edits.editing.value).toBeNull()

    transport.respond('project_update', () => Promise.reject('rifiutato'))
    edits.openEdit('project', projects.projects.value[0]!)
    edits.name.value = 'Altro'
    await edits.saveEdit()
    expect(edits.editing.value).not.toBeNull()
  })

  it('renames a line in place, trimmed, and keeps the dialog open when the rename fails', async () => {
    const { transport, lines, edits } = await setup()
    edits.openEdit('line', lines.lines.value[0]!)
    expect(edits.name.value).toBe('Linea l1')
    edits.name.value = '  Ottica  '
    await edits.saveEdit()
    expect(transport.callsOf('research_line_update')[0]!.args).toEqual({ input: { id: 'l1', name: 'Ottica' } })
    expect(lines.lines.value.map((l) => l.name)).toEqual(['Ottica', 'Linea l2'])
    expect(edits.editing.value).toBeNull()

    transport.respond('research_line_update', () => Promise.reject('rifiutato'))
    edits.openEdit('line', lines.lines.value[0]!)
    edits.name.value = 'Altro'
    await edits.saveEdit()
    expect(edits.editing.value).not.toBeNull()
  })

  it('deletes a line with projects only by moving them; "Annulla" moves them back and sends nothing', async () => {
    const { transport, lines, edits, timers, queue, lineOf } = await setup()
    edits.askLine(lines.lines.value[0]!)
    expect(edits.asking.value).toMatchObject({
      question: 'La linea contiene 2 progetti: scegli in quale linea spostarli, poi elimina questa.',
      possible: true,
    })
    expect(edits.target.value).toBe('l2')
    edits.confirm()
    expect(lines.lines.value.map((l) => l.id)).toEqual(['l2'])
    expect(lineOf('p1')).toBe('l2')
    expect(queue.entries.value).toEqual([{ key: 'line:l1', label: 'Linea di ricerca eliminata' }])

    queue.undo('line:l1')
    expect(lines.lines.value.map((l) => l.id)).toEqual(['l1', 'l2'])
    expect(lineOf('p1')).toBe('l1')
    expect(timers.pending()).toBe(0)
    expect(transport.callsOf('research_line_delete')).toHaveLength(0)

    edits.askLine(lines.lines.value[0]!)
    edits.confirm()
    timers.runAll()
    expect(transport.callsOf('research_line_delete')[0]!.args).toEqual({ input: { id: 'l1', moveProjectsTo: 'l2' } })
  })

  it('a line with projects and no other line cannot be deleted', async () => {
    const { lines, edits, queue } = await setup()
    lines.lines.value = [lines.lines.value[0]!]
    edits.askLine(lines.lines.value[0]!)
    expect(edits.asking.value!.possible).toBe(false)
    edits.confirm()
    expect(queue.entries.value).toEqual([])
    expect(lines.lines.value).toHaveLength(1)
  })

  it('deleting the open project leaves it; the store refusing the deletion brings the project back', async () => {
    const { transport, projects, edits, leaveProject, queue, report } = await setup('p2')
    await edits.askProject(projects.projects.value[1]!)
    expect(edits.asking.value!.question).toBe('Elimina il progetto e i suoi 3 esperimenti?')
    edits.confirm()
    expect(projects.projects.value.map((p) => p.id)).toEqual(['p1', 'p3'])
    expect(leaveProject).toHaveBeenCalledOnce()

    transport.respond('project_delete', () => Promise.reject('database is locked'))
    queue.flush()
    await vi.waitFor(() => expect(projects.projects.value.map((p) => p.id)).toEqual(['p1', 'p2', 'p3']))
    expect(report).toHaveBeenCalledWith('delete', 'database is locked')
  })

  it('a flush sends only the kinds asked for', async () => {
    const { transport, projects, edits, queue } = await setup()
    await edits.askProject(projects.projects.value[0]!)
    edits.confirm()
    queue.flush(['experiment:', 'chart:'])
    expect(transport.callsOf('project_delete')).toHaveLength(0)
    queue.flush()
    expect(transport.callsOf('project_delete')[0]!.args).toEqual({ id: 'p1' })
    expect(queue.entries.value).toEqual([])
  })
})
