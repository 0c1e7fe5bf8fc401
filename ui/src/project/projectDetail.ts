// What the project view holds and does: the project, its experiments and dashboard, the
// selected experiment with its notes, datasets and charts, and the new experiment dialog.
// Requests that do not depend on each other travel together; their answers are applied in the
// order the view needs them, and an answer that arrives after the user has moved on (another
// project, another experiment) is dropped.
import { computed, ref, shallowRef, type ComputedRef, type Ref } from 'vue'
import type { Bridge } from '../shell/bridge'
import type { CommandName } from '../shell/commands.generated'
import { statusLabels } from '../shell/labels'
import { attempt, reportFailure, type ReportFailure } from '../shell/failures'
import { optionalText, requiredText } from '../shell/records'
import type { Id } from '../shell/types'
import type { Visualization } from '../visualizations/types'
import { createUndoQueue, type UndoQueue } from '../workspace/undoQueue'
import { putFirst, replaceById, statusChange } from './board'
import { createExperimentDialog, createStatusMoves, type ExperimentDialog, type StatusMoves } from './boardActions'
import { createNoteList, type NoteList } from './noteList'
import { experimentDeletionQuestion, type ExperimentContents } from './deletionTexts'
import type { DashboardSummary, Experiment, ExperimentStatus, Project } from './types'

/** The commands whose success can change what the dashboard shows: the counts, the activity
 *  (notes, datasets, experiments) and the recent charts. */
export const SUMMARY_COMMANDS: ReadonlySet<CommandName> = new Set<CommandName>([
  'experiment_create',
  'experiment_update',
  'experiment_delete',
  'note_create',
  'note_update',
  'note_delete',
  'dataset_create',
  'dataset_add_version',
  'dataset_delete',
  'visualization_create',
  'visualization_update',
  'visualization_delete',
])

/** Sends a request at once and hands back its answer for later: an answer never awaited (the
 *  project was left before it mattered) is not an unhandled rejection. */
function started<Value>(request: () => Promise<Value>): () => Promise<Value> {
  const answer = request()
  answer.catch(() => {})
  return () => answer
}

/** The kinds of deletion made in this view (keys of the undo queue). */
const VIEW_DELETIONS = ['experiment:', 'chart:']

/** The editable fields of the panel; the status stays as it is. */
export interface ExperimentEdit {
  title?: string
  hypothesis?: string | null
  plannedDate?: string | null
}

/** Experiments per status as the board shows them (a card waiting for "Annulla" is gone). */
export function countByStatus(experiments: readonly { status: string }[]): Record<ExperimentStatus, number> {
  const counts = Object.fromEntries(statusLabels.map((s) => [s.key, 0])) as Record<ExperimentStatus, number>
  for (const e of experiments) if (e.status in counts) counts[e.status as ExperimentStatus]++
  return counts
}

export interface ProjectDetail extends ExperimentDialog, StatusMoves<Experiment> {
  project: Ref<Project | null>
  experiments: Ref<Experiment[]>
  dashboard: Ref<DashboardSummary | null>
  /** The summary with its counts taken from the board, so that both always agree. */
  dashboardView: ComputedRef<DashboardSummary | null>
  selected: Ref<Experiment | null>
  /** How many datasets and charts the selected experiment has, as its dataset section shows. */
  contents: Ref<Omit<ExperimentContents, 'notes'>>
  notes: NoteList
  /** Loads `projectId`: the panel closes; project, experiments and dashboard are asked for
   *  together and shown in that order. */
  open(projectId: Id): Promise<void>
  /** Opens the panel and loads its notes; the datasets and charts are the dataset section's
   *  own, which reports their counts back through `showContents`. */
  select(experiment: Experiment): Promise<void>
  showContents(experimentId: Id, counts: Omit<ExperimentContents, 'notes'>): void
  closePanel(): void
  create(): Promise<void>
  /** Fetches the summary again; an answer overtaken by a later request is dropped. */
  refreshDashboard(): Promise<void>
  /** Saves the panel's title, hypothesis or planned date (blank title: nothing is sent). */
  editSelected(edit: ExperimentEdit): Promise<void>
  /** The question asked before deleting the selected experiment. */
  deletionQuestion(): string
  /** Deletes the selected experiment after the undo delay. */
  deleteSelected(): void
  renameChart(chart: Visualization, name: string): Promise<void>
  deleteChart(chart: Visualization): void
  /** The view goes away: its waiting deletions are sent and it stops following changes. */
  dispose(): void
}

export function createProjectDetail(
  bridge: Bridge,
  report: ReportFailure = reportFailure,
  notes: NoteList = createNoteList(bridge, report),
  queue: UndoQueue = createUndoQueue(report),
): ProjectDetail {
  const project = ref<Project | null>(null)
  // Replaced whole on every change, never edited in place: no need to watch inside each row.
  const experiments = shallowRef<Experiment[]>([])
  const dashboard = ref<DashboardSummary | null>(null)
  const selected = ref<Experiment | null>(null)
  const contents = ref<Omit<ExperimentContents, 'notes'>>({ datasets: 0, charts: 0 })
  const dialog = createExperimentDialog()
  const { createOpen, newTitle, newHypothesis } = dialog
  let opens = 0
  let summaries = 0

  function closePanel(): void {
    selected.value = null
    contents.value = { datasets: 0, charts: 0 }
    void notes.load(null)
  }

  /** Asks for the summary now; the returned step applies its answer, unless the project was
   *  left or a later summary was asked for meanwhile. */
  function askDashboard(projectId: Id, run: number): () => Promise<void> {
    const asked = ++summaries
    const answer = started(() => bridge.dashboard.summary(projectId))
    return async () => {
      const outcome = await attempt('dashboard load', answer, report)
      if (run === opens && asked === summaries && outcome.status === 'loaded') dashboard.value = outcome.value
    }
  }

  async function loadDashboard(projectId: Id, run: number): Promise<void> {
    await askDashboard(projectId, run)()
  }

  async function refreshDashboard(): Promise<void> {
    const current = project.value
    if (current) await loadDashboard(current.id, opens)
  }

  const dashboardView = computed(() => {
    const summary = dashboard.value
    if (!summary) return null
    const hidden = (v: Visualization) => queue.isPending(`chart:${v.id}`)
    return {
      ...summary,
      statusCounts: countByStatus(experiments.value),
      recentVisualizations: summary.recentVisualizations.filter((v) => !hidden(v)),
    }
  })

  async function send(change: Parameters<Bridge['experiments']['update']>[0]): Promise<Experiment | null> {
    // An experiment deleted meanwhile (by another view): the board is read again.
    const reopen = () => {
      if (project.value) void detail.open(project.value.id)
    }
    const outcome = await attempt('experiment update', () => bridge.experiments.update(change), report, {
      refresh: reopen,
    })
    return outcome.status === 'loaded' ? outcome.value : null
  }

  const moves = createStatusMoves(experiments, selected, send)

  // Whatever part of the view changed something the dashboard shows (a status move, a note, a
  // dataset, a chart), the summary follows without a reload.
  const stopFollowing = bridge.onCommandDone((command) => {
    if (SUMMARY_COMMANDS.has(command)) void refreshDashboard()
  })

  const detail: ProjectDetail = {
    project,
    experiments,
    dashboard,
    dashboardView,
    selected,
    contents,
    notes,
    ...dialog,
    ...moves,
    async open(projectId) {
      const run = ++opens
      // Leaving a project sends the deletions made in it.
      if (project.value && project.value.id !== projectId) queue.flush(VIEW_DELETIONS)
      closePanel()
      // Another project's board must never stand under this project's address, not even
      // while this one loads or when it cannot be read.
      if (project.value?.id !== projectId) {
        project.value = null
        experiments.value = []
        dashboard.value = null
      }
      // The three requests travel together; their answers are applied in the order the view
      // is built (project, board, dashboard), each only while this is still the open project.
      const gotten = started(() => bridge.projects.get(projectId))
      const listed = started(() => bridge.experiments.list(projectId))
      const applyDashboard = askDashboard(projectId, run)
      const got = await attempt('project load', gotten, report)
      if (run !== opens || got.status !== 'loaded') return
      project.value = got.value
      if (!got.value) return
      const list = await attempt('experiments load', listed, report)
      if (run !== opens || list.status !== 'loaded') return
      experiments.value = list.value
      await applyDashboard()
    },
    async select(experiment) {
      selected.value = experiment
      contents.value = { datasets: 0, charts: 0 }
      await notes.load(experiment.id)
    },
    showContents(experimentId, counts) {
      if (selected.value?.id === experimentId) contents.value = counts
    },
    closePanel,
    async create() {
      const current = project.value
      const title = requiredText(newTitle.value)
      if (!current || title === null) return
      const run = opens
      const outcome = await attempt(
        'experiment create',
        () =>
          bridge.experiments.create({
            projectId: current.id,
            title,
            hypothesis: optionalText(newHypothesis.value),
          }),
        report,
        { retry: () => void detail.create(), field: 'title' },
      )
      if (outcome.status !== 'loaded') return
      createOpen.value = false
      if (run !== opens) return
      experiments.value = putFirst(experiments.value, outcome.value)
    },
    refreshDashboard,
    async editSelected(edit) {
      const current = selected.value
      if (!current) return
      const change = statusChange(current, current.status)
      if (edit.title !== undefined) {
        const title = requiredText(edit.title)
        if (title === null) return
        change.title = title
      }
      if (edit.hypothesis !== undefined) change.hypothesis = optionalText(edit.hypothesis)
      if (edit.plannedDate !== undefined) change.plannedDate = optionalText(edit.plannedDate)
      const row = await send(change)
      if (!row) return
      experiments.value = replaceById(experiments.value, row)
      if (selected.value?.id === row.id) selected.value = row
    },
    deletionQuestion() {
      return experimentDeletionQuestion({ notes: notes.notes.value.length, ...contents.value })
    },
    deleteSelected() {
      const current = selected.value
      if (!current) return
      const index = experiments.value.findIndex((e) => e.id === current.id)
      const projectId = project.value?.id
      experiments.value = experiments.value.filter((e) => e.id !== current.id)
      closePanel()
      queue.schedule({
        key: `experiment:${current.id}`,
        label: 'Esperimento eliminato',
        send: () => bridge.experiments.delete(current.id),
        restore: () => {
          if (project.value?.id !== projectId || experiments.value.some((e) => e.id === current.id)) return
          const list = experiments.value
          const at = Math.min(Math.max(index, 0), list.length)
          experiments.value = [...list.slice(0, at), current, ...list.slice(at)]
        },
      })
    },
    async renameChart(chart, name) {
      const trimmed = requiredText(name)
      if (trimmed === null || trimmed === chart.name) return
      let config: unknown = null
      try {
        config = JSON.parse(chart.config_json) as unknown
      } catch {
        // A stored text that is not JSON is kept as the text it is.
        config = chart.config_json
      }
      await attempt(
        'chart rename',
        () =>
          bridge.visualizations.update({
            id: chart.id,
            name: trimmed,
            chartType: chart.chart_type,
            config,
            lockedVersionId: chart.locked_version_id ?? undefined,
          }),
        report,
      )
    },
    deleteChart(chart) {
      // Hidden through `dashboardView` while it waits; the refresh after the send drops it.
      queue.schedule({
        key: `chart:${chart.id}`,
        label: 'Grafico eliminato',
        send: () => bridge.visualizations.delete(chart.id),
        restore: () => {
          // The computed view shows it again once it is no longer pending.
        },
      })
    },
    dispose() {
      stopFollowing()
      queue.flush(VIEW_DELETIONS)
    },
  }
  return detail
}
