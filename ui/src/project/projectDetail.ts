// What the project view holds and does: the project, its experiments and dashboard, the
// selected experiment with its notes, datasets and charts, and the new experiment dialog.
// Every request is sent one after the other in the order the view needs them; an answer that
// arrives after the user has moved on (another project, another experiment) is dropped.
import { ref, type Ref } from 'vue'
import type { Bridge } from '../shell/bridge'
import { attempt, reportFailure, type ReportFailure } from '../shell/failures'
import { optionalText, requiredText } from '../shell/records'
import type { Id } from '../shell/types'
import type { DatasetSummary } from '../datasets/types'
import type { Visualization } from '../visualizations/types'
import { dropChange, putFirst, replaceById, statusChange, type StatusChange } from './board'
import { createNoteList, type NoteList } from './noteList'
import type { DashboardSummary, Experiment, ExperimentStatus, Project } from './types'

export interface ProjectDetail {
  project: Ref<Project | null>
  experiments: Ref<Experiment[]>
  dashboard: Ref<DashboardSummary | null>
  selected: Ref<Experiment | null>
  datasets: Ref<DatasetSummary[]>
  visualizations: Ref<Visualization[]>
  notes: NoteList
  createOpen: Ref<boolean>
  newTitle: Ref<string>
  newHypothesis: Ref<string>
  /** Loads `projectId`: the panel closes, then project, experiments and dashboard in turn. */
  open(projectId: Id): Promise<void>
  select(experiment: Experiment): Promise<void>
  closePanel(): void
  openCreate(): void
  create(): Promise<void>
  /** A card dropped on a column; nothing is sent when it is already there. */
  drop(dragged: Experiment | null, status: ExperimentStatus): Promise<void>
  /** A status button of the panel: sent also for the current status. */
  setStatus(status: ExperimentStatus): Promise<void>
}

export function createProjectDetail(
  bridge: Bridge,
  report: ReportFailure = reportFailure,
  notes: NoteList = createNoteList(bridge, report),
): ProjectDetail {
  const project = ref<Project | null>(null)
  const experiments = ref<Experiment[]>([])
  const dashboard = ref<DashboardSummary | null>(null)
  const selected = ref<Experiment | null>(null)
  const datasets = ref<DatasetSummary[]>([])
  const visualizations = ref<Visualization[]>([])
  const createOpen = ref(false)
  const newTitle = ref('')
  const newHypothesis = ref('')
  let opens = 0
  let selections = 0

  function closePanel(): void {
    selections++
    selected.value = null
    datasets.value = []
    visualizations.value = []
    void notes.load(null)
  }

  async function loadDashboard(projectId: Id, run: number): Promise<void> {
    const outcome = await attempt(
      'dashboard load',
      () => bridge.dashboard.summary(projectId),
      report,
    )
    if (run === opens && outcome.status === 'loaded') dashboard.value = outcome.value
  }

  async function sendStatus(change: StatusChange): Promise<Experiment | null> {
    const outcome = await attempt('experiment update', () => bridge.experiments.update(change), report)
    if (outcome.status !== 'loaded') return null
    experiments.value = replaceById(experiments.value, outcome.value)
    return outcome.value
  }

  return {
    project,
    experiments,
    dashboard,
    selected,
    datasets,
    visualizations,
    notes,
    createOpen,
    newTitle,
    newHypothesis,
    async open(projectId) {
      const run = ++opens
      closePanel()
      // Another project's board must never stand under this project's address, not even
      // while this one loads or when it cannot be read.
      if (project.value?.id !== projectId) {
        project.value = null
        experiments.value = []
        dashboard.value = null
      }
      const got = await attempt('project load', () => bridge.projects.get(projectId), report)
      if (run !== opens || got.status !== 'loaded') return
      project.value = got.value
      if (!got.value) return
      const listed = await attempt(
        'experiments load',
        () => bridge.experiments.list(projectId),
        report,
      )
      if (run !== opens || listed.status !== 'loaded') return
      experiments.value = listed.value
      await loadDashboard(projectId, run)
    },
    async select(experiment) {
      const run = ++selections
      selected.value = experiment
      datasets.value = []
      visualizations.value = []
      await notes.load(experiment.id)
      if (run !== selections) return
      const sets = await attempt('datasets load', () => bridge.datasets.listSummaries(experiment.id), report)
      if (run !== selections) return
      if (sets.status === 'loaded') datasets.value = sets.value
      const charts = await attempt(
        'visualizations load',
        () => bridge.visualizations.list(experiment.id),
        report,
      )
      if (run === selections && charts.status === 'loaded') visualizations.value = charts.value
    },
    closePanel,
    openCreate() {
      newTitle.value = ''
      newHypothesis.value = ''
      createOpen.value = true
    },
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
      )
      if (outcome.status !== 'loaded') return
      createOpen.value = false
      if (run !== opens) return
      experiments.value = putFirst(experiments.value, outcome.value)
      await loadDashboard(current.id, run)
    },
    async drop(dragged, status) {
      const change = dropChange(dragged, status)
      if (!change) return
      const row = await sendStatus(change)
      // The panel shows the same experiment: it follows the card.
      if (row && selected.value?.id === row.id) selected.value = row
    },
    async setStatus(status) {
      const current = selected.value
      if (!current) return
      const row = await sendStatus(statusChange(current, status))
      if (row && selected.value?.id === row.id) selected.value = row
    },
  }
}
