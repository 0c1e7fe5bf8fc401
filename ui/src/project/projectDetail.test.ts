import { describe, expect, it, vi } from 'vitest'
import { watch } from 'vue'
import { createBridge } from '../shell/bridge'
import { createFakeTransport } from '../shell/fakeTransport'
import type { Clock } from '../shell/clock'
import { createNoteList } from './noteList'
import { createPendingDeletions } from './pendingDeletions'
import { createProjectDetail } from './projectDetail'
import type { Experiment, Note } from './types'

const experiment = (id: string, over: Partial<Experiment> = {}): Experiment => ({
  id,
  project_id: 'p1',
  title: id,
  hypothesis: null,
  status: 'pianificato',
  planned_date: null,
  created_at: '',
  updated_at: '',
  ...over,
})

const note = (id: string, created_at: string, over: Partial<Note> = {}): Note => ({
  id,
  experiment_id: 'e1',
  body: id,
  created_at,
  updated_at: created_at,
  ...over,
})

function manualClock() {
  const timers = new Map<number, () => void>()
  let next = 0
  const clock: Clock = {
    schedule: (run) => (timers.set(++next, run), next),
    cancel: (handle) => void timers.delete(handle as number),
  }
  return {
    clock,
    count: () => timers.size,
    runAll: () => [...timers.entries()].forEach(([id, run]) => (timers.delete(id), run())),
  }
}

function setup() {
  const transport = createFakeTransport()
  transport.respond('project_get', ({ id }) => ({ id, name: `P ${id as string}`, description: null }))
  transport.respond('experiment_list', [experiment('e1'), experiment('e2', { status: 'in_corso' })])
  transport.respond('dashboard_summary', { statusCounts: {}, activity: [], recentVisualizations: [] })
  transport.respond('experiment_update', ({ input }) => ({ ...experiment('x'), ...(input as object) }))
  transport.respond('note_list', [note('n2', '2026-01-02'), note('n1', '2026-01-01')])
  transport.respond('dataset_list_summaries', [])
  transport.respond('visualization_list', [])
  const report = vi.fn()
  const bridge = createBridge(transport)
  const timers = manualClock()
  const notes = createNoteList(bridge, report, createPendingDeletions<Note>(timers.clock))
  const detail = createProjectDetail(bridge, report, notes)
  const sent = () => transport.calls.map((c) => c.command)
  return { transport, detail, report, timers, sent, bridge }
}

describe('project view', () => {
  it('opens a project with its three requests together and applies the answers in order', async () => {
    const { transport, detail, sent } = setup()
    // Answers held back and then given in the reverse order of the view's needs.
    const answers = new Map<string, (v: unknown) => void>()
    for (const command of ['project_get', 'experiment_list', 'dashboard_summary'] as const)
      transport.respond(command, () => new Promise((r) => answers.set(command, r)))
    const applied: string[] = []
    const stop = watch(
      [detail.project, detail.experiments, detail.dashboard],
      ([p, e, d], [pp, pe, pd]) => {
        if (p !== pp && p) applied.push('project')
        if (e !== pe && e.length) applied.push('experiments')
        if (d !== pd && d) applied.push('dashboard')
      },
      { flush: 'sync' },
    )
    const opening = detail.open('p1')
    expect(sent()).toEqual(['project_get', 'experiment_list', 'dashboard_summary'])
    answers.get('dashboard_summary')!({ statusCounts: {}, activity: [], recentVisualizations: [] })
    answers.get('experiment_list')!([experiment('e1')])
    await Promise.resolve()
    expect(applied).toEqual([])
    answers.get('project_get')!({ id: 'p1', name: 'P1', description: null })
    await opening
    expect(applied).toEqual(['project', 'experiments', 'dashboard'])
    stop()

    // Selecting an experiment asks for its notes only: the dataset section asks for its own lists.
    await detail.select(detail.experiments.value[0]!)
    expect(sent().slice(3)).toEqual(['note_list'])
  })

  it('drops every answer of a project left behind, and a missing project draws nothing', async () => {
    const { transport, detail, report } = setup()
    await detail.open('p1')
    await detail.select(detail.experiments.value[0]!)
    const held: Array<(v: unknown) => void> = []
    const hold = () => new Promise((r) => held.push(r))
    transport.respond('project_get', hold)
    transport.respond('experiment_list', hold)
    transport.respond('dashboard_summary', hold)
    const slow = detail.open('p2')
    // Another project: the panel closes at once and nothing of the old one stays on screen.
    expect(detail.selected.value).toBeNull()
    expect(detail.project.value).toBeNull()
    transport.respond('project_get', ({ id }) => ({ id, name: 'P3', description: null }))
    transport.respond('experiment_list', [experiment('e3')])
    transport.respond('dashboard_summary', { statusCounts: {}, activity: [{ type: 'nota', label: 'p3', timestamp: '' }], recentVisualizations: [] })
    await detail.open('p3')
    held[0]!({ id: 'p2', name: 'P2', description: null })
    held[1]!([experiment('e2')])
    held[2]!({ statusCounts: {}, activity: [{ type: 'nota', label: 'p2', timestamp: '' }], recentVisualizations: [] })
    await slow
    expect(detail.project.value?.id).toBe('p3')
    expect(detail.experiments.value.map((e) => e.id)).toEqual(['e3'])
    expect(detail.dashboard.value!.activity[0]!.label).toBe('p3')

    // A project that is gone: neither its board nor its dashboard, and only that is reported.
    transport.respond('project_get', null)
    transport.respond('experiment_list', () => {
      throw 'no such project'
    })
    await detail.open('p4')
    expect(detail.project.value).toBeNull()
    expect(detail.experiments.value).toEqual([])
    expect(detail.dashboard.value).toBeNull()
    expect(report).not.toHaveBeenCalled()
  })

  it('the deletion question counts the datasets and charts the dataset section reports', async () => {
    const { detail } = setup()
    await detail.open('p1')
    await detail.select(detail.experiments.value[0]!)
    detail.showContents('e1', { datasets: 2, charts: 1 })
    // A late report from the section of an experiment no longer open is dropped.
    detail.showContents('e2', { datasets: 9, charts: 9 })
    expect(detail.deletionQuestion()).toBe("Elimina l'esperimento insieme a 2 note, 2 dataset e 1 grafico?")
    await detail.select(detail.experiments.value[1]!)
    expect(detail.deletionQuestion()).toBe("Elimina l'esperimento insieme a 2 note?")
  })

  it('creates with trimmed texts, leaves a blank hypothesis out, and refreshes the dashboard only then', async () => {
    const { transport, detail } = setup()
    transport.respond('experiment_create', ({ input }) => experiment('new', input as Partial<Experiment>))
    await detail.open('p1')
    detail.openCreate()
    detail.newTitle.value = '   '
    await detail.create()
    expect(transport.callsOf('experiment_create')).toHaveLength(0)
    expect(detail.createOpen.value).toBe(true)

    detail.newTitle.value = '  Risposta allo stimolo  '
    detail.newHypothesis.value = '   '
    await detail.create()
    expect(transport.callsOf('experiment_create')[0]!.args).toEqual({
      input: { projectId: 'p1', title: 'Risposta allo stimolo' },
    })
    expect(detail.createOpen.value).toBe(false)
    expect(detail.experiments.value[0]!.id).toBe('new')
    expect(transport.callsOf('dashboard_summary')).toHaveLength(2)
  })

  it('the dashboard follows every change made in the view, and a stale answer never wins', async () => {
    const { transport, detail, bridge } = setup()
    await detail.open('p1')
    const summaries = () => transport.callsOf('dashboard_summary').length
    expect(summaries()).toBe(1)
    // The counts come from the board: a move shows at once.
    expect(detail.dashboardView.value!.statusCounts).toEqual({ pianificato: 1, in_corso: 1, concluso: 0, archiviato: 0 })
    await detail.drop(detail.experiments.value[0]!, 'concluso')
    expect(detail.dashboardView.value!.statusCounts).toEqual({ pianificato: 0, in_corso: 1, concluso: 1, archiviato: 0 })
    expect(summaries()).toBe(2)
    await detail.select(detail.experiments.value[1]!)
    detail.notes.newBody.value = 'misura ripetuta'
    await detail.notes.add()
    expect(summaries()).toBe(3)
    // Datasets and charts are changed by other parts of the view, through the same bridge.
    await bridge.datasets.delete('d1')
    await bridge.visualizations.delete('v1')
    expect(summaries()).toBe(5)

    // Two changes in a row: the answer to the first, arriving last, is dropped.
    const answers: Array<(v: unknown) => void> = []
    transport.respond('dashboard_summary', () => new Promise((r) => answers.push(r)))
    const item = (label: string) => ({ statusCounts: {}, activity: [{ type: 'nota', label, timestamp: '' }], recentVisualizations: [] })
    const first = detail.refreshDashboard()
    const second = detail.refreshDashboard()
    await vi.waitFor(() => expect(answers).toHaveLength(2))
    answers[1]!(item('nuova'))
    await second
    answers[0]!(item('vecchia'))
    await first
    expect(detail.dashboard.value!.activity[0]!.label).toBe('nuova')

    // Once the view is gone it no longer follows.
    detail.dispose()
    await bridge.notes.delete('n1')
    expect(answers).toHaveLength(2)
  })

  it('edits the panel in place and deletes an experiment only after its "Annulla" time or on leaving', async () => {
    const { transport, detail } = setup()
    await detail.open('p1')
    await detail.select(detail.experiments.value[0]!)
    await detail.editSelected({ title: '   ' })
    expect(transport.callsOf('experiment_update')).toHaveLength(0)
    await detail.editSelected({ hypothesis: '  più luce, più crescita ', plannedDate: '2026-03-05' })
    expect(transport.callsOf('experiment_update')[0]!.args).toEqual({
      input: { id: 'e1', title: 'e1', status: 'pianificato', hypothesis: 'più luce, più crescita', plannedDate: '2026-03-05' },
    })
    expect(detail.selected.value!.hypothesis).toBe('più luce, più crescita')
    expect(detail.deletionQuestion()).toBe("Elimina l'esperimento insieme a 2 note?")

    detail.deleteSelected()
    expect(detail.selected.value).toBeNull()
    expect(detail.experiments.value.map((e) => e.id)).toEqual(['e2'])
    expect(detail.dashboardView.value!.statusCounts.pianificato).toBe(0)
    expect(transport.callsOf('experiment_delete')).toHaveLength(0)
    detail.dispose()
    expect(transport.callsOf('experiment_delete')[0]!.args).toEqual({ id: 'e1' })
  })

  it('a drop on its own column sends nothing; the panel sends even the current status', async () => {
    const { transport, detail } = setup()
    await detail.open('p1')
    const [e1, e2] = detail.experiments.value
    await detail.drop(e1!, 'pianificato')
    await detail.drop(null, 'concluso')
    expect(transport.callsOf('experiment_update')).toHaveLength(0)

    await detail.drop(e2!, 'archiviato')
    expect(transport.callsOf('experiment_update')[0]!.args).toEqual({
      input: { id: 'e2', title: 'e2', status: 'archiviato' },
    })
    expect(detail.experiments.value.find((e) => e.id === 'e2')!.status).toBe('archiviato')

    await detail.select(detail.experiments.value[0]!)
    await detail.setStatus('pianificato')
    expect(transport.callsOf('experiment_update')).toHaveLength(2)
    expect(detail.selected.value?.status).toBe('pianificato')
  })

  it('a failed status change leaves the card where it was and is reported', async () => {
    const { transport, detail, report } = setup()
    transport.respond('experiment_update', () => {
      throw 'database is locked'
    })
    await detail.open('p1')
    await detail.drop(detail.experiments.value[0]!, 'concluso')
    expect(detail.experiments.value[0]!.status).toBe('pianificato')
    expect(report).toHaveBeenCalledWith('experiment update', 'database is locked')
  })

  it('adds and saves trimmed notes; blanks are neither added nor saved', async () => {
    const { transport, detail } = setup()
    transport.respond('note_create', ({ input }) => note('n3', '2026-01-03', { body: (input as Note).body }))
    transport.respond('note_update', ({ input }) => note('n1', '2026-01-01', { ...(input as object), updated_at: '2026-01-04' }))
    await detail.open('p1')
    await detail.select(detail.experiments.value[0]!)
    const notes = detail.notes

    notes.newBody.value = '   '
    await notes.add()
    expect(transport.callsOf('note_create')).toHaveLength(0)
    expect(notes.newBody.value).toBe('   ')

    notes.newBody.value = '  pH 7.2 \n'
    await notes.add()
    expect(transport.callsOf('note_create')[0]!.args).toEqual({ input: { experimentId: 'e1', body: 'pH 7.2' } })
    expect(notes.notes.value.map((n) => n.id)).toEqual(['n3', 'n2', 'n1'])
    expect(notes.newBody.value).toBe('')

    notes.startEdit(notes.notes.value[2]!)
    notes.editingBody.value = '  '
    await notes.save()
    expect(transport.callsOf('note_update')).toHaveLength(0)
    expect(notes.editingId.value).toBe('n1')
    notes.editingBody.value = '  rivisto  '
    await notes.save()
    expect(transport.callsOf('note_update')[0]!.args).toEqual({ input: { id: 'n1', body: 'rivisto' } })
    expect(notes.notes.value[2]!.body).toBe('rivisto')
    expect(notes.editingId.value).toBeNull()
  })

  it('a deleted note can be taken back before its time is up; otherwise the deletion is sent', async () => {
    const { transport, detail, timers } = setup()
    await detail.open('p1')
    await detail.select(detail.experiments.value[0]!)
    const notes = detail.notes
    const [n2, n1] = notes.notes.value

    notes.remove(n2!)
    expect(notes.notes.value.map((n) => n.id)).toEqual(['n1'])
    notes.undo('n2')
    expect(notes.notes.value.map((n) => n.id)).toEqual(['n2', 'n1'])
    expect(timers.count()).toBe(0)
    expect(transport.callsOf('note_delete')).toHaveLength(0)

    notes.remove(n1!)
    // Reopening the experiment meanwhile does not bring the note back.
    await detail.select(detail.experiments.value[0]!)
    expect(notes.notes.value.map((n) => n.id)).toEqual(['n2'])
    timers.runAll()
    await Promise.resolve()
    expect(transport.callsOf('note_delete')[0]!.args).toEqual({ id: 'n1' })
    expect(notes.deletions.pending.value).toEqual([])
  })

  it('leaving the view sends the pending deletions; a refused deletion brings the note back', async () => {
    const { transport, detail, report } = setup()
    transport.respond('note_delete', () => {
      throw 'disk I/O error'
    })
    await detail.open('p1')
    await detail.select(detail.experiments.value[0]!)
    detail.notes.remove(detail.notes.notes.value[0]!)
    detail.notes.deletions.flush()
    await vi.waitFor(() => expect(report).toHaveBeenCalledWith('note delete', 'disk I/O error'))
    expect(transport.callsOf('note_delete')).toHaveLength(1)
    expect(detail.notes.notes.value.map((n) => n.id)).toEqual(['n2', 'n1'])
  })
})
