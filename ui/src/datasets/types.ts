// Datasets and their numbered versions.
import type { Id, Timestamp } from '../shell/types'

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

/** A dataset as its chip needs it: the newest version without its table. */
export interface DatasetSummary extends Omit<Dataset, 'latestVersion'> {
  latestVersion: DatasetVersionSummary | null
}

export interface ExportSaveInput {
  fileName: string
  contentBase64: string
}

/** `{ok: false}` when the save dialog was cancelled. */
export interface ExportSaveResult {
  ok: boolean
  filePath?: string
}

export type Cell = unknown

// Uploads: the table travels as ready JSON text beside these fields (see the bridge). The
// caller names the new record, so that "Annulla" can withdraw it even before it arrives, and
// gets it back without the table it has just sent.
export interface DatasetCreateInput {
  experimentId: Id
  name: string
  fileName: string
  id: Id
  summary: true
}

export interface DatasetAddVersionInput {
  datasetId: Id
  fileName: string
  note?: string | null
  id: Id
  summary: true
}
