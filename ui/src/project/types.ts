// Local projects and what the project view shows of them: experiments, notes, the dashboard,
// and the project's backup file.
import type { Id, Timestamp } from '../shell/types'
import type { Visualization } from '../visualizations/types'

export interface Project {
  id: Id
  name: string
  description: string | null
  research_line_id: Id | null
  created_at: Timestamp
  updated_at: Timestamp
}

export interface ProjectCreateInput {
  name: string
  description?: string
  researchLineId: Id
}

export interface ProjectUpdateInput {
  id: Id
  name: string
  description?: string
}

export type ExperimentStatus = 'pianificato' | 'in_corso' | 'concluso' | 'archiviato'

export interface Experiment {
  id: Id
  project_id: Id
  title: string
  hypothesis: string | null
  status: ExperimentStatus
  planned_date: string | null
  created_at: Timestamp
  updated_at: Timestamp
}

export interface ExperimentCreateInput {
  projectId: Id
  title: string
  hypothesis?: string
  plannedDate?: string
}

export interface ExperimentUpdateInput {
  id: Id
  title: string
  hypothesis?: string
  status: ExperimentStatus
  plannedDate?: string
}

export interface Note {
  id: Id
  experiment_id: Id
  body: string
  created_at: Timestamp
  updated_at: Timestamp
}

export interface NoteRevision {
  id: Id
  note_id: Id
  body: string
  created_at: Timestamp
}

export interface NoteCreateInput {
  experimentId: Id
  body: string
}

export interface NoteUpdateInput {
  id: Id
  body: string
}

export interface ActivityItem {
  type: 'nota' | 'dataset' | 'esperimento'
  label: string
  timestamp: Timestamp
}

export interface DashboardSummary {
  statusCounts: Record<ExperimentStatus, number>
  activity: ActivityItem[]
  recentVisualizations: Visualization[]
}

export type BackupExportResult = { ok: false } | { ok: true; filePath: string }
