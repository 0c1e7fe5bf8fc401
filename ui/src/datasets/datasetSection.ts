// The state of an experiment's dataset section: the list, the selected dataset with its newest
// table, uploads with their progress, the version history, the comparison and restores. Views
// only render it. Failures of uploads show in `uploadError`; the others go to the console.
import { computed, ref, shallowRef } from 'vue'
import type { Bridge } from '../shell/bridge'
import { failureMessage, logFailure } from '../shell/failures'
import type { DatasetDiffResult } from './datasetDiff'
import type { DiffRequest } from './diffWorker'
import { datasetNameFromFile } from './fileKind'
import type { ParseOptions } from './fileParser'
import type { ParsedTable } from './table'
import type {
  Dataset,
  DatasetSummary,
  DatasetVersion,
  DatasetVersionSummary,
} from './types'

export const UPLOAD_FALLBACK = 'Errore durante la lettura del file.'
export const UNDO_DELETE_MS = 6000

export type UploadStage = 'lettura' | 'invio'
export type UploadState = { stage: UploadStage; fraction: number | null } | null

export interface SectionDeps {
  bridge: Pick<Bridge, 'datasets' | 'visualizations'>
  parse: (file: File, options: ParseOptions) => Promise<ParsedTable>
  diff: (request: DiffRequest) => Promise<DatasetDiffResult>
  /** Resolves to the reason, or null when the dialog is dismissed. */
  askReason: () => Promise<string | null>
  schedule?: (run: () => void, ms: number) => () => void
}

export function summaryOf(version: DatasetVersion): DatasetVersionSummary {
  const { columns_json: _c, rows_json: _r, ...summary } = version
  return summary
}

function summaryDataset(dataset: Dataset): DatasetSummary {
  return { ...dataset, latestVersion: dataset.latestVersion ? summaryOf(dataset.latestVersion) : null }
}

const defaultSchedule = (run: () => void, ms: number) => {
  const handle = setTimeout(run, ms)
  return () => clearTimeout(handle)
}

export function createDatasetSection(deps: SectionDeps) {
  const api = deps.bridge.datasets
  const schedule = deps.schedule ?? defaultSchedule
  const experimentId = ref<string | null>(null)
  const datasets = ref<DatasetSummary[]>([])
  const selectedId = ref<string | null>(null)
  /** The selected dataset's newest version, with its table. */
  const latest = shallowRef<DatasetVersion | null>(null)
  const uploadError = ref('')
  const upload = ref<UploadState>(null)
  const versions = ref<DatasetVersionSummary[]>([])
  const compareVersionId = ref<string | null>(null)
  const diff = shallowRef<DatasetDiffResult | null>(null)
  const showVersionHistory = ref(false)
  const pendingDelete = ref<DatasetSummary | null>(null)
  let cancelPendingDelete: (() => void) | null = null
  let abort: AbortController | null = null
  // Each selection bumps this, so answers for an older selection are dropped.
  let generation = 0

  const uploading = computed(() => upload.value !== null)
  const selectedDataset = computed(
    () => datasets.value.find((d) => d.id === selectedId.value) ?? null,
  )
  const compareVersionNumber = computed(
    () => versions.value.find((v) => v.id === compareVersionId.value)?.version_number ?? null,
  )

  async function load(id: string | null): Promise<void> {
    flushDelete()
    experimentId.value = id
    datasets.value = []
    clearSelection()
    uploadError.value = ''
    if (!id) return
    try {
      const list = await api.listSummaries(id)
      if (experimentId.value === id) datasets.value = list
    } catch (failure) {
      logFailure('dataset list', failure)
    }
  }

  function clearSelection(): void {
    generation++
    selectedId.value = null
    latest.value = null
    versions.value = []
    compareVersionId.value = null
    diff.value = null
    showVersionHistory.value = false
  }

  async function compareWith(olderId: string): Promise<void> {
    const mine = generation
    const newer = latest.value
    if (!newer) return
    try {
      const older = await api.getVersion(olderId)
      if (!older || mine !== generation) return
      const result = await deps.diff({
        older: { columns_json: older.columns_json, rows_json: older.rows_json },
        newer: { columns_json: newer.columns_json, rows_json: newer.rows_json },
      })
      if (mine !== generation) return
      compareVersionId.value = olderId
      diff.value = result
    } catch (failure) {
      logFailure('dataset comparison', failure)
    }
  }

  async function refreshVersions(): Promise<void> {
    const id = selectedId.value
    if (!id) return
    const mine = generation
    try {
      const list = await api.listVersions(id)
      if (mine !== generation) return
      versions.value = list
      const second = list[1]
      if (!second) {
        compareVersionId.value = null
        diff.value = null
        return
      }
      await compareWith(second.id)
    } catch (failure) {
      logFailure('dataset versions', failure)
    }
  }

  async function select(dataset: DatasetSummary, full?: DatasetVersion | null): Promise<void> {
    clearSelection()
    selectedId.value = dataset.id
    const mine = generation
    if (full !== undefined) {
      latest.value = full
    } else {
      try {
        const fetched = await api.get(dataset.id)
        if (mine !== generation) return
        latest.value = fetched?.latestVersion ?? null
      } catch (failure) {
        logFailure('dataset', failure)
      }
    }
    await refreshVersions()
  }

  function toggleHistory(): void {
    showVersionHistory.value = !showVersionHistory.value
  }

  /** Parses with progress; the stage moves to sending once the table is read. */
  async function readFile(file: File): Promise<ParsedTable> {
    abort = new AbortController()
    upload.value = { stage: 'lettura', fraction: 0 }
    const table = await deps.parse(file, {
      signal: abort.signal,
      onProgress: (fraction) => {
        if (upload.value?.stage === 'lettura') upload.value = { stage: 'lettura', fraction }
      },
    })
    return table
  }

  function cancelled(): boolean {
    return abort?.signal.aborted ?? false
  }

  function fail(failure: unknown): void {
    if (cancelled()) return
    logFailure('dataset upload', failure)
    uploadError.value = failureMessage(failure, UPLOAD_FALLBACK)
  }

  async function uploadNew(file: File): Promise<void> {
    const experiment = experimentId.value
    if (!experiment || uploading.value) return
    uploadError.value = ''
    try {
      const table = await readFile(file)
      if (cancelled()) return
      upload.value = { stage: 'invio', fraction: null }
      const created = await api.create({
        experimentId: experiment,
        name: datasetNameFromFile(file.name),
        fileName: file.name,
        columns: table.columns,
        rows: table.rows,
      })
      if (cancelled()) {
        // Stopped while the table was on its way: take back what was created.
        await api.delete(created.id).catch((f: unknown) => logFailure('dataset cancel', f))
        return
      }
      if (experimentId.value !== experiment) return
      const summary = summaryDataset(created)
      datasets.value = [summary, ...datasets.value]
      await select(summary, created.latestVersion)
    } catch (failure) {
      fail(failure)
    } finally {
      upload.value = null
      abort = null
    }
  }

  async function afterNewVersion(datasetId: string, version: DatasetVersion): Promise<void> {
    datasets.value = datasets.value.map((d) =>
      d.id === datasetId
        ? { ...d, latestVersion: summaryOf(version), updated_at: version.created_at }
        : d,
    )
    if (selectedId.value !== datasetId) return
    const keepHistory = showVersionHistory.value
    generation++
    latest.value = version
    diff.value = null
    compareVersionId.value = null
    showVersionHistory.value = keepHistory
    await refreshVersions()
  }

  async function uploadVersion(file: File): Promise<void> {
    const dataset = selectedDataset.value
    if (!dataset || uploading.value) return
    uploadError.value = ''
    try {
      const table = await readFile(file)
      if (cancelled()) return
      const reason = ((await deps.askReason()) ?? '').trim()
      if (cancelled()) return
      upload.value = { stage: 'invio', fraction: null }
      const version = await api.addVersion({
        datasetId: dataset.id,
        fileName: file.name,
        columns: table.columns,
        rows: table.rows,
        note: reason === '' ? undefined : reason,
      })
      await afterNewVersion(dataset.id, version)
    } catch (failure) {
      fail(failure)
    } finally {
      upload.value = null
      abort = null
    }
  }

  function cancelUpload(): void {
    abort?.abort()
    upload.value = null
  }

  async function restore(version: DatasetVersionSummary): Promise<void> {
    const dataset = selectedDataset.value
    if (!dataset) return
    try {
      const full = await api.getVersion(version.id)
      if (!full) return
      const created = await api.addVersion({
        datasetId: dataset.id,
        fileName: full.file_name,
        columns: JSON.parse(full.columns_json || '[]') as string[],
        rows: JSON.parse(full.rows_json || '[]') as unknown[][],
        note: `Ripristino della versione ${full.version_number}`,
      })
      await afterNewVersion(dataset.id, created)
    } catch (failure) {
      logFailure('dataset restore', failure)
    }
  }

  /** "×": the chip goes at once; the dataset is deleted only once the undo time is over. */
  function remove(dataset: DatasetSummary): void {
    flushDelete()
    const index = datasets.value.findIndex((d) => d.id === dataset.id)
    if (index < 0) return
    datasets.value = datasets.value.filter((d) => d.id !== dataset.id)
    if (selectedId.value === dataset.id) clearSelection()
    pendingDelete.value = dataset
    const send = () => {
      cancelPendingDelete = null
      pendingDelete.value = null
      api.delete(dataset.id).catch((failure: unknown) => {
        logFailure('dataset delete', failure)
      })
    }
    const cancelTimer = schedule(send, UNDO_DELETE_MS)
    cancelPendingDelete = () => {
      cancelTimer()
      cancelPendingDelete = null
    }
    // Kept so that undo can put the chip back where it was.
    undoPosition = index
    flushNow = send
  }

  let undoPosition = 0
  let flushNow: (() => void) | null = null

  function undoDelete(): void {
    const dataset = pendingDelete.value
    if (!dataset) return
    cancelPendingDelete?.()
    flushNow = null
    pendingDelete.value = null
    const list = [...datasets.value]
    list.splice(Math.min(undoPosition, list.length), 0, dataset)
    datasets.value = list
  }

  /** Sends a waiting deletion now (another deletion, another experiment, the view going). */
  function flushDelete(): void {
    if (!pendingDelete.value || !flushNow) return
    cancelPendingDelete?.()
    const send = flushNow
    flushNow = null
    send()
  }

  return {
    experimentId,
    datasets,
    selectedDataset,
    latest,
    uploadError,
    upload,
    uploading,
    versions,
    compareVersionId,
    compareVersionNumber,
    diff,
    showVersionHistory,
    pendingDelete,
    load,
    select,
    toggleHistory,
    compareWith,
    uploadNew,
    uploadVersion,
    cancelUpload,
    restore,
    remove,
    undoDelete,
    flushDelete,
  }
}

export type DatasetSection = ReturnType<typeof createDatasetSection>
