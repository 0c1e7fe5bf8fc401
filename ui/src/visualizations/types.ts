// Charts built on datasets.
import type { Id, Timestamp } from '../shell/types'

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
