// @vitest-environment happy-dom
import { flushPromises, mount } from '@vue/test-utils'
import { describe, expect, it } from 'vitest'
import { installBridge } from '../shell/bridge'
import { createFakeTransport } from '../shell/fakeTransport'
import { useUndoQueue } from '../workspace/undoQueue'
import ExperimentDatasets from './ExperimentDatasets.vue'

const version = (n: number, rows: unknown[][]) => ({
  id: `ver${n}`,
  dataset_id: 'd1',
  version_number: n,
  file_name: 'misure.csv',
  columns_json: '["a","b"]',
  rows_json: JSON.stringify(rows),
  row_count: rows.length,
  note: n === 2 ? 'corretto' : null,
  created_at: `2026-03-0${n}T10:00:00+00:00`,
})
const { columns_json: _c, rows_json: _r, ...summary2 } = version(2, [])

// One dataset of two versions with one chart on it.
function oneDatasetWithAChart() {
  const transport = createFakeTransport()
  transport.respond('dataset_list_summaries', [
    { id: 'd1', experiment_id: 'e1', name: 'misure', created_at: 't', updated_at: 't', latestVersion: { ...summary2, row_count: 2 } },
  ])
  transport.respond('visualization_list', [
    { id: 'v1', experiment_id: 'e1', dataset_id: 'd1', locked_version_id: null, name: 'Altezze', chart_type: 'bar', config_json: '{"bins":10}', created_at: 't', updated_at: 't' },
  ])
  transport.respond('dataset_get', { id: 'd1', name: 'misure', latestVersion: version(2, [[1, 'x'], [2, 'z']]) })
  transport.respond('dataset_list_versions', [summary2, { ...summary2, id: 'ver1', version_number: 1, note: null }])
  transport.respond('dataset_get_version', ({ versionId }) => (versionId === 'ver1' ? version(1, [[1, 'x'], [2, 'y']]) : version(2, [[1, 'x'], [2, 'z']])))
  transport.respond('visualization_delete', { ok: true })
  installBridge(transport)
  return transport
}

describe('ExperimentDatasets', () => {
  it('lists the chips, and a click shows the table, the history button and the comparison', async () => {
    const transport = oneDatasetWithAChart()

    const w = mount(ExperimentDatasets, { props: { experimentId: 'e1', projectId: 'p1' } })
    await flushPromises()
    const chip = w.find('[data-testid="dataset-chip"]')
    expect(chip.text()).toContain('misure')
    expect(chip.text()).toContain('2 righe')

    await chip.trigger('click')
    await flushPromises()
    expect(chip.classes()).toContain('is-selected')
    expect(w.findAll('.data-table tbody tr')).toHaveLength(2)
    expect(w.find('[data-testid="visualization-chip"]').text()).toContain('Altezze')
    const history = w.findAll('button').find((b) => b.text() === 'Cronologia versioni (2)')
    expect(history).toBeDefined()
    await history!.trigger('click')
    expect(w.findAll('.datasets__version').map((v) => v.find('.datasets__vnum').text())).toEqual(['v2', 'v1'])
    expect(transport.callsOf('dataset_list')).toHaveLength(0)
  })

  it('a chart deleted from its chip waits for "Annulla" before it reaches the store', async () => {
    const transport = oneDatasetWithAChart()
    const w = mount(ExperimentDatasets, { props: { experimentId: 'e1', projectId: 'p1' } })
    await flushPromises()
    await w.find('[data-testid="dataset-chip"]').trigger('click')
    await flushPromises()
    const chips = () => w.findAll('[data-testid="visualization-chip"]')
    const queue = useUndoQueue()

    await w.find('[aria-label="Elimina visualizzazione"]').trigger('click')
    expect(chips()).toHaveLength(0)
    queue.undo('chart:v1')
    await flushPromises()
    expect(chips()).toHaveLength(1)
    expect(transport.callsOf('visualization_delete')).toHaveLength(0)

    await w.find('[aria-label="Elimina visualizzazione"]').trigger('click')
    queue.flush(['chart:'])
    await flushPromises()
    expect(chips()).toHaveLength(0)
    expect(transport.callsOf('visualization_delete')).toHaveLength(1)
  })

  it('an empty experiment says so', async () => {
    const transport = createFakeTransport()
    transport.respond('dataset_list_summaries', [])
    transport.respond('visualization_list', [])
    installBridge(transport)
    const w = mount(ExperimentDatasets, { props: { experimentId: 'e1', projectId: 'p1' } })
    await flushPromises()
    expect(w.text()).toContain('Nessun dataset caricato ancora.')
    expect(w.find('label').text()).toContain('Carica CSV, Excel o Parquet')
  })
})
