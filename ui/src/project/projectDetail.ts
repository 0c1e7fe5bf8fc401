// What the project view holds and does: the project, its experiments and dashboard, the
// selected experiment with its notes, datasets and charts, and the new experiment dialog.
// Every request is sent one after the other in the order the view needs them; an answer that
// arrives after the user has moved on (another project, another experiment) is dropped.
import { ref, shallowRef, type Ref } from 'vue'
import type { Bridge } from '../shell/bridge'
import { attempt, reportFailure, type ReportFailure } from '../shell/failures'
import { optionalText, requiredText } from '../shell/records'
import type { Id } from '../shell/types'
import type { DatasetSummary } from '../datasets/types'
import type { Visualization } from '../visualizations/types'
import { putFirst } from './board'
import { createExperimentDialog, createStatusMoves, type ExperimentDialog, type StatusMoves } from './boardActions'
import { createNoteList, type NoteList } from './noteList'
import type { DashboardSummary, Experiment, Project } from './types'

export interface ProjectDetail extends ExperimentDialog, StatusMoves<Experiment> {
  project: Ref<Project | null>
  experiments: Ref<Experiment[]>
  dashboard: Ref<DashboardSummary | null>
  selected: Ref<Experiment | null>
  datasets: Ref<DatasetSummary[]>
  visualizations: Ref<Visualization[]>
  notes: NoteList
  /** Loads `projectId`: the panel closes, then project, experiments and dashboard in turn. */
  open(projectId: Id): Promise<void>
  select(experiment: Experiment): Promise<void>
  closePanel(): void
  create(): Promise<void>
}

export function createProjectDetail(
  bridge: Bridge,
  report: ReportFailure = reportFailure,
  notes: NoteList = createNoteList(bridge, report),
): ProjectDetail {
  const project = ref<Project | null>(null)
  // Replaced whole on every change, never edited in place: no need to watch inside each row.
  const experiments = shallowRef<Experiment[]>([])
  const dashboard = ref<DashboardSummary | null>(null)
  const selected = ref<Experiment | null>(null)
  const datasets = ref<DatasetSummary[]>([])
  const visualizations = ref<Visualization[]>([])
  const dialog = createExperimentDialog()
  const { createOpen, newTitle, newHypothesis } = dialog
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

  const moves = createStatusMoves(experiments, selected, async (change) => {
    const outcome = await attempt('experiment update', () => bridge.experiments.update(change), report)
    return outcome.status === 'loaded' ? outcome.value : null
  })

  return {
    project,
    experiments,
    dashboard,
    selected,
    datasets,
    visualizations,
    notes,
    ...dialog,
    ...moves,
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
      // The summary is asked for before the board is drawn, so that its request travels while
      // the cards are built rather than after them; it still follows the list's answer.
      const summarised = loadDashboard(projectId, run)
      experiments.value = listed.value
      await summarised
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
  }
}
