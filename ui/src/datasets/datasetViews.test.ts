// @vitest-environment happy-dom
import { mount } from '@vue/test-utils'
import { describe, expect, it } from 'vitest'
import DataTable from './DataTable.vue'
import DatasetDiff from './DatasetDiff.vue'
import { computeDatasetDiff } from './datasetDiff'
import { packForView } from './viewDiff'

describe('DataTable', () => {
  const page = (from: number, count: number) =>
    Array.from({ length: count }, (_, i) => [from + i, null, `t${from + i}`])

  it.each([
    [120, 0, 50, 'Righe 1–50 di 120', 'Pagina 1 di 3', '0'],
    [120, 100, 20, 'Righe 101–120 di 120', 'Pagina 3 di 3', '100'],
    [25000, 24950, 50, 'Righe 24.951–25.000 di 25.000', 'Pagina 500 di 500', '24.950'],
    [50, 0, 50, null, null, '0'],
    [3, 0, 3, null, null, '0'],
  ])('%i rows from %i: %i shown, %j', (total, offset, shown, range, pageText, firstValue) => {
    const w = mount(DataTable, { props: { columns: ['a', 'b', 'c'], rows: page(offset, shown), offset, total } })
    expect(w.findAll('thead th').map((th) => th.text())).toEqual(['#', 'a', 'b', 'c'])
    expect(w.findAll('tbody tr')).toHaveLength(shown)
    // Each row carries its own number in the whole table, then its values, numbers in Italian form.
    expect(w.find('tbody tr').findAll('td').map((td) => td.text())).toEqual([
      String(offset + 1),
      firstValue,
      '',
      `t${offset}`,
    ])
    const pager = w.find('.data-table__pager')
    if (range === null) return expect(pager.exists()).toBe(false)
    expect(w.find('[data-testid="table-range"]').text()).toBe(range)
    const field = pager.find('.data-table__page')
    const typed = (field.find('input').element as HTMLInputElement).value
    expect(field.text().replace(/^Pagina\s*/, `Pagina ${typed} `)).toBe(pageText)
  })

  it('asks for the first row of the page wanted, and never past either end', async () => {
    const w = mount(DataTable, { props: { columns: ['a'], rows: page(50, 50), offset: 50, total: 120 } })
    const button = (label: string) => w.find(`button[aria-label="${label}"]`)
    await button('Pagina successiva').trigger('click')
    await button('Ultima pagina').trigger('click')
    await button('Pagina precedente').trigger('click')
    await button('Prima pagina').trigger('click')
    const input = w.find('input[aria-label="Pagina"]')
    await input.setValue('99')
    await input.trigger('keydown', { key: 'Enter' })
    expect(w.emitted('go')).toEqual([[100], [100], [0], [0], [100]])
    expect((input.element as HTMLInputElement).value).toBe('3')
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
