// Shapes exchanged with the back end. Rows keep the store's snake-case column names; argument
// records use camel case. Optional record fields are left out when absent, never sent as null
// or as an empty text, except where the back end gives null a meaning of its own.

export type Id = string
/** UTC RFC 3339 text as written by the back end. */
export type Timestamp = string

export interface HealthReport {
  ok: boolean
  migrationsApplied: number
}

export interface ResearchLine {
  id: Id
  name: string
  description: string | null
  created_at: Timestamp
  updated_at: Timestamp
}

export interface Project {
  id: Id
  name: string
  description: string | null
  research_line_id: Id | null
  created_at: Timestamp
  updated_at: Timestamp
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

export interface DatasetVersionSummary {
  id: Id
  dataset_id: Id
  version_number: number
  file_name: string
  row_count: number
  note: string | null
  created_at: Timestamp
}

export interface DatasetVersion extends DatasetVersionSummary {
  /** JSON text: list of column names. */
  columns_json: string
  /** JSON text: list of rows, each a list of cells by column position. */
  rows_json: string
}

export interface Dataset {
  id: Id
  experiment_id: Id
  name: string
  created_at: Timestamp
  updated_at: Timestamp
  latestVersion: DatasetVersion | null
}

export type ChartType =
  | 'scatter'
  | 'line'
  | 'bar'
  | 'histogram'
  | 'boxplot'
  | 'heatmap'
  | 'scatter3d'

export interface Visualization {
  id: Id
  experiment_id: Id
  dataset_id: Id
  locked_version_id: Id | null
  name: string
  chart_type: ChartType
  /** The stored configuration as JSON text, not parsed. */
  config_json: string
  created_at: Timestamp
  updated_at: Timestamp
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

export type SearchEntityType = 'project' | 'experiment' | 'note' | 'dataset'

export interface SearchHit {
  entityType: SearchEntityType
  entityId: Id
  projectId: Id
  projectName: string
  title: string
  /** Body fragment with matches enclosed in ⟦ ⟧; shown as plain text. */
  snippet: string
}

export interface OkAck {
  ok: true
}

export type BackupExportResult = { ok: false } | { ok: true; filePath: string }

export interface InterpreterInfo {
  name: string
  path: string
}

export interface TreeNode {
  name: string
  path: string
  isDirectory: boolean
  children?: TreeNode[]
}

export interface PickedFolder {
  path: string
  tree: TreeNode[]
}

export type RunStatus = 'in_corso' | 'completato' | 'errore'

export interface ScriptRun {
  id: Id
  experiment_id: Id | null
  file_path: string
  interpreter: string
  log_path: string
  status: RunStatus
  started_at: Timestamp
  finished_at: Timestamp | null
}

export interface RunStarted {
  runId: Id
  logPath: string
}

export interface Connection {
  id: Id
  name: string
  url: string
  username: string
}

export interface RemoteResearchLine {
  id: Id
  name: string
  [key: string]: unknown
}

export interface RemoteProject {
  id: Id
  name: string
  description?: string | null
  research_line_id?: Id | null
  [key: string]: unknown
}

export interface RemoteExperiment {
  id: Id
  title: string
  hypothesis: string | null
  status: string
  planned_date: string | null
  [key: string]: unknown
}

export interface RemoteNote {
  body: string
  updated_at: Timestamp
  [key: string]: unknown
}

export interface RemoteMember {
  id: Id
  username: string
  display_name: string | null
  role: string
  [key: string]: unknown
}

export interface ServerCredentials {
  username: string
  password: string
  [key: string]: unknown
}

export interface ServerStartResult {
  port: number
  dataDir: string
  credentials: ServerCredentials | null
}

export interface MigrationResult {
  remoteProjectId: string
  experimentCount: number
  noteCount: number
  note: string
}

// Input records, named after their command.

export interface ResearchLineCreateInput {
  name: string
  description?: string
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

export interface NoteCreateInput {
  experimentId: Id
  body: string
}

export interface NoteUpdateInput {
  id: Id
  body: string
}

export type Cell = unknown

export interface DatasetCreateInput {
  experimentId: Id
  name: string
  fileName: string
  columns: string[]
  rows: Cell[][]
}

export interface DatasetAddVersionInput {
  datasetId: Id
  fileName: string
  columns: string[]
  rows: Cell[][]
  note?: string | null
}

export interface VisualizationCreateInput {
  experimentId: Id
  datasetId: Id
  lockedVersionId?: Id | null
  name: string
  chartType: ChartType
  config: unknown
}

export interface VisualizationUpdateInput {
  id: Id
  name: string
  chartType: ChartType
  config: unknown
  lockedVersionId?: Id | null
}

export interface RunInput {
  filePath: string
  interpreterPath: string
  experimentId?: Id | null
}

export interface WriteFileInput {
  filePath: string
  content: string
}

export interface StartInput {
  dataDir: string
  port: number
}

export interface LoginInput {
  name: string
  url: string
  username: string
  password: string
}

export interface RegisterInput extends LoginInput {
  displayName?: string
}

export interface RemoteCreateResearchLineInput {
  connectionId: Id
  name: string
  description?: string
}

export interface RemoteResearchLineInput {
  connectionId: Id
  researchLineId: Id
}

export interface RemoteAddResearchLineMemberInput {
  connectionId: Id
  researchLineId: Id
  username: string
  password?: string
  displayName?: string
  role: string
}

export interface RemoteCreateProjectInput {
  connectionId: Id
  name: string
  description?: string
  researchLineId?: Id
}

export interface RemoteProjectInput {
  connectionId: Id
  projectId: Id
}

export interface RemoteCreateExperimentInput {
  connectionId: Id
  projectId: Id
  title: string
  hypothesis?: string
}

export interface RemoteUpdateExperimentInput {
  connectionId: Id
  id: Id
  title: string
  hypothesis?: string
  status: string
  plannedDate?: string
}

export interface RemoteNotesInput {
  connectionId: Id
  experimentId: Id
}

export interface RemoteCreateNoteInput {
  connectionId: Id
  experimentId: Id
  body: string
}

export interface RemoteAddMemberInput {
  connectionId: Id
  projectId: Id
  username: string
  password?: string
  displayName?: string
  role: string
}

export interface RemoteUpdateMemberRoleInput {
  connectionId: Id
  projectId: Id
  userId: Id
  role: string
}

export interface SubscribeInput {
  connectionId: Id
  projectId: Id
}

export interface UploadProjectInput {
  connectionId: Id
  projectId: Id
}

// Application events.

export interface RemoteEvent {
  connectionId: Id
  projectId: Id
  event: string
  payload: unknown
}

export interface RunStatusEvent {
  runId: Id
  status: RunStatus
}
