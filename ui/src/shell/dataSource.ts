// The research-record part of the bridge under plain names, so views depend on this narrow
// surface rather than on the global object. Every method forwards one to one.
import { useBridge, type Bridge } from './bridge'

export function createDataSource(bridge: Bridge) {
  const b = bridge
  return {
    listResearchLines: b.researchLines.list,
    createResearchLine: b.researchLines.create,
    listProjects: b.projects.list,
    getProject: b.projects.get,
    createProject: b.projects.create,
    updateProject: b.projects.update,
    deleteProject: b.projects.delete,
    listExperiments: b.experiments.list,
    getExperiment: b.experiments.get,
    createExperiment: b.experiments.create,
    updateExperiment: b.experiments.update,
    deleteExperiment: b.experiments.delete,
    listNotes: b.notes.list,
    listNoteRevisions: b.notes.revisions,
    createNote: b.notes.create,
    updateNote: b.notes.update,
    deleteNote: b.notes.delete,
    listDatasets: b.datasets.list,
    getDataset: b.datasets.get,
    getDatasetVersion: b.datasets.getVersion,
    listDatasetVersions: b.datasets.listVersions,
    createDataset: b.datasets.create,
    addDatasetVersion: b.datasets.addVersion,
    deleteDataset: b.datasets.delete,
    listVisualizations: b.visualizations.list,
    createVisualization: b.visualizations.create,
    updateVisualization: b.visualizations.update,
    deleteVisualization: b.visualizations.delete,
    getDashboardSummary: b.dashboard.summary,
    search: b.search.query,
  }
}

export type DataSource = ReturnType<typeof createDataSource>

export function useDataSource(): DataSource {
  return createDataSource(useBridge())
}
