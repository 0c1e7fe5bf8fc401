// @vitest-environment happy-dom
import { mount } from '@vue/test-utils'
import { describe, expect, it } from 'vitest'
import DataTable from './DataTable.vue'
import DatasetDiff from './DatasetDiff.vue'
import { computeDatasetDiff } from './datasetDiff'
import { packForView } from './viewDiff'

describe('DataTable', () => {
  it.each([
    [120, 50, 'Mostrate 50 righe su 120 totali.'],
    [50, 50, null],
    [3, 3, null],
  ])('%i rows show %i, footer %j', (count, shown, footer) => {
    const rows = Array.from({ length: count }, (_, i) => [i, null, `t${i}`])
    const w = mount(DataTable, { props: { columns: ['a', 'b', 'c'], rows } })
    expect(w.findAll('thead th').map((th) => th.text())).toEqual(['a', 'b', 'c'])
    expect(w.findAll('tbody tr')).toHaveLength(shown)
    expect(w.find('tbody tr').findAll('td').map((td) => td.text())).toEqual(['0', '', 't0'])
    const f = w.find('.data-table__footer')
    if (footer) expect(f.text()).toBe(footer)
    else expect(f.exists()).toBe(false)
  })
})

describe('DatasetDiff', () => {
  it('shows the non-zero chips and only changed rows with their markers', () => {
    const diff = computeDatasetDiff(['a', 'b'], [[1, 2], [3, 4], [5, 6]], ['a', 'b'], [[1, 2], [3, 9]])
    const w = mount(DatasetDiff, { props: { diff: packForView(diff) } })
    expect(w.findAll('.chip').map((c) => c.text())).toEqual(['-1 righe', '1 righe modificate'])
    const rows = w.findAll('tbody tr')
    expect(rows.map((r) => r.find('.marker').element.textContent)).toEqual([' ~ ', ' \u2212 '])
    // A changed cell shows its old value beside the new one.
    expect(rows[0]!.findAll('td.changed').map((td) => td.text())).toEqual(['4 → 9'])
    expect(rows[0]!.find('td.changed del').text()).toBe('4')
    expect(rows[1]!.findAll('td').slice(1).map((td) => td.text())).toEqual(['5', '6'])
  })

  it('says so when nothing differs', () => {
    const diff = computeDatasetDiff(['a'], [[1]], ['a'], [['1']])
    const w = mount(DatasetDiff, { props: { diff: packForView(diff) } })
    expect(w.findAll('.chip').map((c) => c.text())).toEqual(['Nessuna differenza'])
    expect(w.find('td.empty').text()).toBe('Nessuna riga modificata.')
    expect(w.find('td.empty').attributes('colspan')).toBe('2')
  })

  it('an added column shows its chip and lists only added rows', () => {
    const diff = computeDatasetDiff(['a'], [[1]], ['a', 'b'], [[2, 'x'], [3, 'y']])
    const w = mount(DatasetDiff, { props: { diff: packForView(diff) } })
    expect(w.findAll('.chip').map((c) => c.text())).toEqual(['+1 colonne', '+1 righe'])
    expect(w.findAll('tbody tr')).toHaveLength(1)
  })

  it('draws a long list of changes a window at a time', async () => {
    const old = Array.from({ length: 450 }, (_, i) => [i])
    const diff = computeDatasetDiff(['a'], old, ['a'], old.map(([i]) => [Number(i) + 1]))
    const w = mount(DatasetDiff, { props: { diff: packForView(diff) } })
    expect(w.findAll('tbody tr')).toHaveLength(200)
    const more = w.find('.dataset-diff__more')
    expect(more.text()).toBe('Mostra altre righe (250)')
    await more.trigger('click')
    await more.trigger('click')
    expect(w.findAll('tbody tr')).toHaveLength(450)
    expect(w.find('.dataset-diff__more').exists()).toBe(false)
    // Another comparison starts from the first window again.
    await w.setProps({ diff: packForView(diff) })
    expect(w.findAll('tbody tr')).toHaveLength(200)
  })
})
