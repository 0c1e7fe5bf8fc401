import { describe, expect, it, vi } from 'vitest'
import { createDatasetSection, UPLOAD_FALLBACK, type SectionDeps } from './datasetSection'
import { diffForView } from './diffWorker'
import { encodeTable } from './encodedTable'
import { FileParseError, ParseCancelled } from './fileKind'
import { versionTable } from './table'
import type { Dataset, DatasetVersion } from './types'

// A store-backed fake of the dataset commands: versions kept per dataset, numbered upward;
// uploads named by the caller, withdrawn ids refused as the back end does.
function fakeBack() {
  const versions: DatasetVersion[] = []
  const datasets: Omit<Dataset, 'latestVersion'>[] = []
  const withdrawn = new Set<string>()
  // While set, uploads wait for these before they are stored (a table still on its way) and
  // before their answer comes back.
  let arrival: Promise<void> | null = null
  let answer: Promise<void> | null = null
  let n = 0
  const latestOf = (id: string) =>
    versions.filter((v) => v.dataset_id === id).sort((a, b) => b.version_number - a.version_number)[0] ?? null
  const addVersion = (input: { datasetId: string; fileName: string; columns: string[]; rows: unknown[][]; note?: string | null; id?: string }) => {
    const number = (latestOf(input.datasetId)?.version_number ?? 0) + 1
    const v: DatasetVersion = {
      id: input.id ?? `ver${++n}`,
      dataset_id: input.datasetId,
      version_number: number,
      file_name: input.fileName,
      columns_json: JSON.stringify(input.columns),
      rows_json: JSON.stringify(input.rows),
      row_count: input.rows.length,
      note: input.note ?? null,
      created_at: `2026-01-01T00:00:0${n}+00:00`,
    }
    versions.push(v)
    return v
  }
  const api = {
    listSummaries: vi.fn(async () => []),
    get: vi.fn(async (id: string) => {
      const d = datasets.find((x) => x.id === id)
      return d ? { ...d, latestVersion: latestOf(id) } : null
    }),
    getVersion: vi.fn(async (id: string) => versions.find((v) => v.id === id) ?? null),
    listVersions: vi.fn(async (id: string) =>
      versions.filter((v) => v.dataset_id === id).sort((a, b) => b.version_number - a.version_number).map(({ columns_json: _c, rows_json: _r, ...s }) => s),
    ),
    create: vi.fn(async (input: { experimentId: string; name: string; fileName: string; id: string }, table: Blob, _signal?: AbortSignal) => {
      const { columns, rows } = JSON.parse(await table.text()) as { columns: string[]; rows: unknown[][] }
      await arrival
      if (withdrawn.has(input.id)) throw 'Caricamento annullato'
      const d = { id: input.id, experiment_id: input.experimentId, name: input.name, created_at: 't', updated_at: 't' }
      datasets.push(d)
      const { columns_json: _c, rows_json: _r, ...summary } = addVersion({ datasetId: d.id, fileName: input.fileName, columns, rows })
      await answer
      return { ...d, latestVersion: summary }
    }),
    addVersion: vi.fn(async (input: { datasetId: string; fileName: string; note?: string; id: string }, table: Blob) => {
      const { columns, rows } = JSON.parse(await table.text()) as { columns: string[]; rows: unknown[][] }
      await arrival
      if (withdrawn.has(input.id)) throw 'Caricamento annullato'
      const { columns_json: _c, rows_json: _r, ...summary } = addVersion({ ...input, columns, rows })
      return summary
    }),
    cancelUpload: vi.fn(async (id: string) => {
      const at = datasets.findIndex((d) => d.id === id)
      if (at >= 0) datasets.splice(at, 1)
      else withdrawn.add(id)
      return { ok: true as const }
    }),
    delete: vi.fn(async () => ({ ok: true as const })),
  }
  const gate = () => {
    let open = () => {}
    const closed = new Promise<void>((resolve) => (open = resolve))
    return { closed, open }
  }
  const hold = () => {
    const a = gate()
    const b = gate()
    arrival = a.closed
    answer = b.closed
    return { arrive: a.open, answer: b.open }
  }
  return { api, versions, datasets, hold }
}

type TestTable = { columns: string[]; rows: unknown[][]; sheets?: string[] }

function setup(tables: Record<string, TestTable>, reason: string | null = null, sheet: string | null = null) {
  const back = fakeBack()
  let timer: (() => void) | null = null
  const deps: SectionDeps = {
    bridge: { datasets: back.api, visualizations: {} } as unknown as SectionDeps['bridge'],
    parse: async (file, options) => {
      const t = tables[file.name]
      if (!t) throw new FileParseError(`Formato file non supportato: .${file.name.split('.').pop()}`)
      if (!t.sheets) return encodeTable(t.columns, t.rows)
      // As the reader does for a workbook of several sheets: ask, and stop when not answered.
      const chosen = await options.chooseSheet?.(t.sheets.map((name) => ({ name, rows: t.rows.length })))
      if (!chosen) throw new ParseCancelled('annullato')
      return { ...encodeTable(t.columns, t.rows), sheet: chosen }
    },
    chooseSheet: async () => sheet,
    diff: async (request) => diffForView(request),
    askReason: async () => reason,
    clock: {
      schedule: (run) => (timer = run),
      cancel: () => (timer = null),
    },
  }
  let ids = 0
  deps.newId = () => `up${++ids}`
  const section = createDatasetSection(deps)
  return { section, back, fireTimer: () => timer?.() }
}

const file = (name: string) => ({ name }) as File
const ten = { columns: ['a'], rows: Array.from({ length: 10 }, (_, i) => [String(i)]) }

describe('dataset section', () => {
  it('uploads a file as a dataset named after it, first and selected, with no comparison', async () => {
    const { section, back } = setup({ 'misure.csv': ten })
    await section.load('e1')
    await section.uploadNew(file('misure.csv'))
    expect(back.api.create).toHaveBeenCalledWith(
      expect.objectContaining({ experimentId: 'e1', name: 'misure', fileName: 'misure.csv', id: 'up1', summary: true }),
      expect.any(Blob),
      expect.any(AbortSignal),
    )
    expect(section.datasets.value.map((d) => d.name)).toEqual(['misure'])
    expect(section.selectedDataset.value?.name).toBe('misure')
    expect(section.latest.value?.row_count).toBe(10)
    // The table shown is the one sent, without being fetched back.
    expect(versionTable(section.latest.value).rows).toEqual(ten.rows)
    expect(back.api.get).not.toHaveBeenCalled()
    // The chip list never holds the table itself.
    expect(section.datasets.value[0]?.latestVersion).not.toHaveProperty('rows_json')
    expect(section.diff.value).toBeNull()
    expect(section.uploading.value).toBe(false)
  })

  it.each([
    ['note.txt', 'Formato file non supportato: .txt'],
  ])('an unreadable %s shows its message and creates nothing', async (name, message) => {
    const { section, back } = setup({})
    await section.load('e1')
    await section.uploadNew(file(name))
    expect(section.uploadError.value).toBe(message)
    expect(back.api.create).not.toHaveBeenCalled()
  })

  it.each([
    ['Note', 'prova (Note)'],
    [null, null],
  ])('a workbook of several sheets: sheet %j gives dataset %j', async (sheet, name) => {
    const { section, back } = setup({ 'prova.xlsx': { ...ten, sheets: ['Misure', 'Note'] } }, null, sheet)
    await section.load('e1')
    await section.uploadNew(file('prova.xlsx'))
    expect(section.datasets.value.map((d) => d.name)).toEqual(name ? [name] : [])
    expect(back.api.create).toHaveBeenCalledTimes(name ? 1 : 0)
    // Choosing no sheet is a change of mind, not a failure.
    expect(section.uploadError.value).toBe('')
    expect(section.uploading.value).toBe(false)
  })

  it('a failed command shows the fallback text', async () => {
    const { section, back } = setup({ 'a.csv': ten })
    back.api.create.mockRejectedValueOnce('FOREIGN KEY constraint failed')
    await section.load('e1')
    await section.uploadNew(file('a.csv'))
    expect(section.uploadError.value).toBe(UPLOAD_FALLBACK)
  })

  it('re-upload with a reason, history, compare and restore v1 as v4', async () => {
    const moved = { columns: ['a'], rows: [['new'], ...ten.rows] }
    const { section, back } = setup({ 'a.csv': ten, 'b.csv': moved }, '  corretto  ')
    await section.load('e1')
    await section.uploadNew(file('a.csv'))
    await section.uploadVersion(file('b.csv'))
    expect(back.versions[1]?.note).toBe('corretto')
    expect(section.versions.value.map((v) => v.version_number)).toEqual([2, 1])
    expect(section.compareVersionNumber.value).toBe(1)
    expect(section.diff.value).toMatchObject({ rowsModified: 10, rowsAdded: 1 })
    expect(section.datasets.value[0]?.latestVersion?.version_number).toBe(2)

    await section.uploadVersion(file('a.csv'))
    expect(section.diff.value).toMatchObject({ rowsModified: 10, rowsRemoved: 1 })
    const v1 = section.versions.value.find((v) => v.version_number === 1)!
    await section.compareWith(v1.id)
    expect(section.compareVersionNumber.value).toBe(1)
    expect(section.diff.value).toMatchObject({ rowsModified: 0, rowsAdded: 0, rowsRemoved: 0 })

    await section.restore(v1)
    expect(back.versions.at(-1)).toMatchObject({ version_number: 4, note: 'Ripristino della versione 1', rows_json: JSON.stringify(ten.rows) })
    expect(section.versions.value).toHaveLength(4)
  })

  it('a dismissed reason still uploads, without a note', async () => {
    const { section, back } = setup({ 'a.csv': ten }, null)
    await section.load('e1')
    await section.uploadNew(file('a.csv'))
    await section.uploadVersion(file('a.csv'))
    expect(back.api.addVersion.mock.calls[0]?.[0]).not.toHaveProperty('note', expect.anything())
    expect(section.diff.value).toMatchObject({ rowsModified: 0, rowsAdded: 0 })
  })

  it.each([
    ['before the table arrives', false],
    ['after the dataset was stored', true],
  ])('"Annulla" while sending leaves nothing, %s', async (_when, storedFirst) => {
    const { section, back } = setup({ 'a.csv': ten, 'b.csv': ten })
    await section.load('e1')
    const release = back.hold()
    const pending = section.uploadNew(file('a.csv'))
    await vi.waitFor(() => expect(section.upload.value?.stage).toBe('invio'))
    if (storedFirst) {
      release.arrive()
      await vi.waitFor(() => expect(back.datasets).toHaveLength(1))
    }
    section.cancelUpload()
    expect(section.uploading.value).toBe(false)
    expect(back.api.create.mock.calls[0]?.[2]?.aborted).toBe(true)
    expect(back.api.cancelUpload).toHaveBeenCalledWith('up1')
    release.arrive()
    release.answer()
    await pending
    expect(back.datasets).toHaveLength(0)
    expect(section.datasets.value).toEqual([])
    expect(section.uploadError.value).toBe('')
    // The next upload is not disturbed by the cancelled one.
    await section.uploadNew(file('b.csv'))
    expect(section.datasets.value.map((d) => d.name)).toEqual(['b'])
  })

  it('delete waits for the undo time; undo puts the chip back and sends nothing', async () => {
    const { section, back, fireTimer } = setup({ 'a.csv': ten, 'b.csv': ten })
    await section.load('e1')
    await section.uploadNew(file('a.csv'))
    await section.uploadNew(file('b.csv'))
    const [b, a] = section.datasets.value
    section.remove(b!)
    expect(section.datasets.value.map((d) => d.name)).toEqual(['a'])
    expect(section.selectedDataset.value).toBeNull()
    section.undoDelete()
    expect(section.datasets.value.map((d) => d.name)).toEqual(['b', 'a'])
    expect(back.api.delete).not.toHaveBeenCalled()
    section.remove(a!)
    fireTimer()
    expect(back.api.delete).toHaveBeenCalledWith(a!.id)
    expect(section.pendingDelete.value).toBeNull()
  })
})
