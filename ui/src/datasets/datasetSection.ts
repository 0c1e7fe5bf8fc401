// The state of an experiment's dataset section: the list, the selected dataset with its newest
// table, uploads with their progress, the version history, the comparison and restores. Views
// only render it. Failures of uploads show in `uploadError`; the others are reported as
// notices.
import { computed, ref, shallowRef } from 'vue'
import { createPendingDeletions } from '../project/pendingDeletions'
import type { Bridge } from '../shell/bridge'
import { realClock, type Clock } from '../shell/clock'
import {
  attempt,
  failureMessage,
  logFailure,
  reportFailure,
  reportWith,
  type ReportFailure,
} from '../shell/failures'
import { notifySuccess } from '../shell/notices'
import type { DiffRequest } from './diffWorker'
import { datasetNameFromFile, ParseCancelled, UNREADABLE_FILE } from './fileKind'
import { encodeStored, rowsOf, versionWithTable, type EncodedTable } from './encodedTable'
import type { ParseOptions } from './fileParser'
import type {
  DatasetSummary,
  DatasetVersion,
  DatasetVersionSummary,
} from './types'
import type { ViewDiff } from './viewDiff'

export const UPLOAD_FALLBACK = UNREADABLE_FILE

/** A deleted dataset waiting for its undo time, with where its chip stood. */
interface WaitingDeletion {
  dataset: DatasetSummary
  index: number
  experiment: string
}

export type UploadStage = 'lettura' | 'invio'
export type UploadState = { stage: UploadStage; fraction: number | null } | null

export interface SectionDeps {
  bridge: Pick<Bridge, 'datasets' | 'visualizations'>
  parse: (file: File, options: ParseOptions) => Promise<EncodedTable>
  diff: (request: DiffRequest) => Promise<ViewDiff>
  /** Resolves to the reason, or null when the dialog is dismissed. */
  askReason: () => Promise<string | null>
  /** Resolves to the sheet to read from a workbook of several, or null to stop the upload. */
  chooseSheet?: ParseOptions['chooseSheet']
  clock?: Clock
  report?: ReportFailure
  /** The id an upload gives what it creates. */
  newId?: () => string
}

/** The version without its table texts. Fields are picked, not spread: the rows of an upload
 *  are decoded only when read. */
export function summaryOf(version: DatasetVersion): DatasetVersionSummary {
  const { id, dataset_id, version_number, file_name, row_count, note, created_at } = version
  return { id, dataset_id, version_number, file_name, row_count, note, created_at }
}

/** A dataset read from one sheet of a workbook of several is named after both. */
export function datasetName(fileName: string, sheet: string | undefined): string {
  const base = datasetNameFromFile(fileName)
  return sheet === undefined ? base : `${base} (${sheet})`
}

/** A random version-4 UUID in the store's own form. */
export function randomId(): string {
  const b = crypto.getRandomValues(new Uint8Array(16))
  b[6] = (b[6]! & 0x0f) | 0x40
  b[8] = (b[8]! & 0x3f) | 0x80
  const hex = Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('')
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`
}

export function createDatasetSection(deps: SectionDeps) {
  const api = deps.bridge.datasets
  const report = deps.report ?? reportFailure
  const newId = deps.newId ?? randomId
  const experimentId = ref<string | null>(null)
  const datasets = ref<DatasetSummary[]>([])
  const selectedId = ref<string | null>(null)
  /** The selected dataset's newest version, with its table. */
  const latest = shallowRef<DatasetVersion | null>(null)
  const uploadError = ref('')
  const upload = ref<UploadState>(null)
  const versions = ref<DatasetVersionSummary[]>([])
  const compareVersionId = ref<string | null>(null)
  const diff = shallowRef<ViewDiff | null>(null)
  const showVersionHistory = ref(false)
  // One deletion waits at a time: a second one sends the first.
  const deletions = createPendingDeletions<WaitingDeletion>(deps.clock ?? realClock)
  const pendingDelete = computed(() => deletions.pending.value[0]?.item.dataset ?? null)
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
    const listed = await attempt('dataset list', () => api.listSummaries(id), report, {
      retry: () => {
        if (experimentId.value === id) void load(id)
      },
    })
    if (listed.status === 'loaded' && experimentId.value === id) datasets.value = listed.value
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
        newer: { columns_json: newer.columns_json, rows_json: rowsOf(newer) },
      })
      if (mine !== generation) return
      compareVersionId.value = olderId
      diff.value = result
    } catch (failure) {
      report('dataset comparison', failure)
    }
  }

  /** Shows the selected dataset's history and compares its newest version with the one before;
   *  `asked` is a request for the list already on its way. */
  async function refreshVersions(asked?: Promise<DatasetVersionSummary[]>): Promise<void> {
    const id = selectedId.value
    if (!id) return
    const mine = generation
    try {
      const list = await (asked ?? api.listVersions(id))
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
      report('dataset versions', failure)
    }
  }

  async function select(dataset: DatasetSummary, full?: DatasetVersion | null): Promise<void> {
    clearSelection()
    selectedId.value = dataset.id
    const mine = generation
    // The history travels with the newest version; each version shown is fetched once.
    const listed = api.listVersions(dataset.id)
    listed.catch(() => {})
    const newestId = dataset.latestVersion?.id
    if (full !== undefined) {
      latest.value = full
    } else if (newestId) {
      try {
        const fetched = await api.getVersion(newestId)
        if (mine !== generation) return
        latest.value = fetched
      } catch (failure) {
        logFailure('dataset', failure)
      }
    }
    await refreshVersions(listed)
  }

  function toggleHistory(): void {
    showVersionHistory.value = !showVersionHistory.value
  }

  // One upload at a time. Each has its own controller, so a late answer of a cancelled upload
  // never touches the state of the next one.
  let current: AbortController | null = null
  /** The id an upload being sent has chosen for what it creates, for "Annulla" to withdraw. */
  let sendingId: string | null = null

  function begin(): AbortController {
    current = new AbortController()
    upload.value = { stage: 'lettura', fraction: 0 }
    return current
  }

  function end(run: AbortController): void {
    if (current !== run) return
    current = null
    sendingId = null
    upload.value = null
  }

  /** Reads with progress; the stage moves to sending once the table is read. */
  function readFile(file: File, run: AbortController): Promise<EncodedTable> {
    return deps.parse(file, {
      signal: run.signal,
      chooseSheet: deps.chooseSheet,
      onProgress: (fraction) => {
        if (current === run && upload.value?.stage === 'lettura') {
          upload.value = { stage: 'lettura', fraction }
        }
      },
    })
  }

  function sending(id: string): void {
    sendingId = id
    upload.value = { stage: 'invio', fraction: null }
  }

  /** True for the answer of an upload still wanted, which then ends: there is nothing left to
   *  cancel. A cancelled upload was withdrawn by its id already; its answer is dropped. */
  function answered(run: AbortController): boolean {
    if (run.signal.aborted) return false
    end(run)
    return true
  }

  function fail(run: AbortController, failure: unknown): void {
    if (run.signal.aborted || failure instanceof ParseCancelled) return
    logFailure('dataset upload', failure)
    uploadError.value = failureMessage(failure, UPLOAD_FALLBACK)
  }

  async function uploadNew(file: File): Promise<void> {
    const experiment = experimentId.value
    if (!experiment || uploading.value) return
    uploadError.value = ''
    const run = begin()
    try {
      const table = await readFile(file, run)
      if (run.signal.aborted) return
      const id = newId()
      sending(id)
      const created = await api.create(
        {
          experimentId: experiment,
          name: datasetName(file.name, table.sheet),
          fileName: file.name,
          id,
          summary: true,
        },
        table.body,
        run.signal,
      )
      if (!answered(run) || experimentId.value !== experiment) return
      datasets.value = [created, ...datasets.value]
      notifySuccess('Dataset importato', file.name)
      const version = created.latestVersion
      await select(created, version ? versionWithTable(version, table) : null)
    } catch (failure) {
      fail(run, failure)
    } finally {
      end(run)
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

  /** Sends `table` as the dataset's next version and shows it; `run` when the user can
   *  cancel it. */
  async function sendVersion(
    datasetId: string,
    fileName: string,
    table: EncodedTable,
    note: string | undefined,
    run?: AbortController,
  ): Promise<void> {
    const id = newId()
    if (run) sending(id)
    const version = await api.addVersion(
      { datasetId, fileName, note, id, summary: true },
      table.body,
      run?.signal,
    )
    if (run && !answered(run)) return
    await afterNewVersion(datasetId, versionWithTable(version, table))
  }

  async function uploadVersion(file: File): Promise<void> {
    const dataset = selectedDataset.value
    if (!dataset || uploading.value) return
    uploadError.value = ''
    const run = begin()
    try {
      const table = await readFile(file, run)
      if (run.signal.aborted) return
      const reason = ((await deps.askReason()) ?? '').trim()
      if (run.signal.aborted) return
      await sendVersion(dataset.id, file.name, table, reason === '' ? undefined : reason, run)
      if (!run.signal.aborted) notifySuccess('Nuova versione importata', file.name)
    } catch (failure) {
      fail(run, failure)
    } finally {
      end(run)
    }
  }

  function cancelUpload(): void {
    const run = current
    if (!run) return
    run.abort()
    // Once sending, the back end may hold the table already or receive it only later:
    // withdrawing by the chosen id covers both.
    // A withdrawal refused because nothing was in flight any more needs no notice.
    if (sendingId) {
      api.cancelUpload(sendingId).catch((f: unknown) => logFailure('dataset cancel', f))
    }
    end(run)
  }

  async function restore(version: DatasetVersionSummary): Promise<void> {
    const dataset = selectedDataset.value
    if (!dataset) return
    try {
      const full = await api.getVersion(version.id)
      if (!full) return
      // The stored texts go back as they are: nothing to parse or serialise again.
      await sendVersion(
        dataset.id,
        full.file_name,
        encodeStored(full),
        `Ripristino della versione ${full.version_number}`,
      )
    } catch (failure) {
      reportWith(report, 'dataset restore', failure, { retry: () => void restore(version) })
    }
  }

  /** A deletion the store refused, or one taken back: the chip returns where it was, if its
   *  experiment is still the one shown. */
  function putBack({ dataset, index, experiment }: WaitingDeletion): void {
    if (experimentId.value !== experiment || datasets.value.some((d) => d.id === dataset.id)) return
    const list = [...datasets.value]
    list.splice(Math.min(index, list.length), 0, dataset)
    datasets.value = list
  }

  async function sendDelete(waiting: WaitingDeletion): Promise<void> {
    const outcome = await attempt('dataset delete', () => api.delete(waiting.dataset.id), report)
    if (outcome.status === 'failed') putBack(waiting)
  }

  /** "×": the chip goes at once; the dataset is deleted only once the undo time is over. */
  function remove(dataset: DatasetSummary): void {
    flushDelete()
    const index = datasets.value.findIndex((d) => d.id === dataset.id)
    if (index < 0 || !experimentId.value) return
    datasets.value = datasets.value.filter((d) => d.id !== dataset.id)
    if (selectedId.value === dataset.id) clearSelection()
    const waiting = { dataset, index, experiment: experimentId.value }
    deletions.start(dataset.id, waiting, () => sendDelete(waiting))
  }

  function undoDelete(): void {
    const waiting = deletions.pending.value[0]
    if (waiting) putBack(deletions.undo(waiting.id) ?? waiting.item)
  }

  /** Sends a waiting deletion now (another deletion, another experiment, the view going). */
  function flushDelete(): void {
    deletions.flush()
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
