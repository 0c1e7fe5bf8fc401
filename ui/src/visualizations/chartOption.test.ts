import { describe, expect, it } from 'vitest'
import {
  buildChartOption,
  columnIndex,
  histogramBins,
  parseConfig,
  LINE_MARKER_LIMIT,
  MAX_SERIES,
  quantile,
  toNumber,
  type ThemeColors,
  type VisualizationConfig,
} from './chartOption'
import { exportFileName, tableToCsv } from './csvExport'

const colors: ThemeColors = {
  accent: '#a1',
  teal: '#7e',
  textPrimary: '#t1',
  textSecondary: '#t2',
  border: '#b1',
  borderStrong: '#b2',
  surface: '#s1',
  coral: '#c0',
  sage: '#5a',
}
const cfg = (c: Partial<VisualizationConfig>): VisualizationConfig => ({ bins: 10, ...c })
type Series = { type: string; data: unknown[]; [k: string]: unknown }
const series = (o: Record<string, unknown>) => (o.series as Series[])[0] as Series
const axisData = (o: Record<string, unknown>, key: 'xAxis' | 'yAxis') =>
  (o[key] as { data?: string[] }).data

describe('toNumber', () => {
  it.each([
    [3, 3],
    [-0.5, -0.5],
    ['3.5 kg', 3.5],
    ['  42', 42],
    ['3,5', 3],
    ['1e3', 1000],
    ['.5', 0.5],
    ['-2x', -2],
    ['abc', null],
    ['', null],
    [' ', null],
    [null, null],
    [undefined, null],
    [true, null],
    [false, null],
    [Infinity, null],
    [NaN, null],
    ['Infinity', null],
    ['1e999', null],
  ])('%j gives %j', (value, expected) => {
    expect(toNumber(value)).toBe(expected)
  })
})

describe('columnIndex and configuration', () => {
  it.each([
    [undefined, -1],
    ['', -1],
    ['b', 1],
    ['z', -1],
  ])('%j is at %i', (name, index) => {
    expect(columnIndex(['a', 'b'], name)).toBe(index)
  })

  it.each([
    ['{"bins":5,"xColumn":"a","yColumn":""}', { bins: 5, xColumn: 'a' }],
    ['null', { bins: 10 }],
    ['not json', { bins: 10 }],
    ['{"valueColumn":"v","categoryColumn":"c","zColumn":"z"}', { bins: 10, valueColumn: 'v', categoryColumn: 'c', zColumn: 'z' }],
    ['{"seriesColumn":"g","bins":4}', { bins: 4, seriesColumn: 'g' }],
  ])('reads %s', (text, expected) => {
    expect(parseConfig(text)).toEqual(expected)
  })
})

describe('buildChartOption', () => {
  it('scatter keeps only points with two numbers', () => {
    const o = buildChartOption('scatter', cfg({ xColumn: 'x', yColumn: 'y' }), ['x', 'y'], [[1, '1.5'], [2, 'x'], [3, '']], colors)
    expect(series(o)).toMatchObject({ type: 'scatter', data: [[1, 1.5]], symbolSize: 8 })
    expect(o).toMatchObject({
      backgroundColor: 'transparent',
      grid: { left: 16, right: 24, top: 16, bottom: 32, outerBoundsMode: 'same', outerBoundsContain: 'all' },
      xAxis: { type: 'value', name: 'x', nameLocation: 'middle', axisLine: { lineStyle: { color: '#b2' } } },
      yAxis: { type: 'value', name: 'y', splitLine: { lineStyle: { color: '#b1' } } },
    })
    expect(o.dataZoom).toEqual([
      { type: 'inside', xAxisIndex: 0 },
      { type: 'inside', yAxisIndex: 0 },
      { type: 'slider', xAxisIndex: 0, height: 16, bottom: 8 },
    ])
  })

  it('line draws left to right whatever the row order', () => {
    const o = buildChartOption('line', cfg({ xColumn: 'x', yColumn: 'y' }), ['x', 'y'], [[3, 1], [1, 2], ['2', 3]], colors)
    expect(series(o)).toMatchObject({ type: 'line', smooth: false, data: [[1, 2], [2, 3], [3, 1]] })
  })

  it('bar sums per category in order of first counted appearance', () => {
    const rows = [['B', 'n/a'], ['A', 1], ['B', 2], ['A', 3], [null, 5], ['C', 'x']]
    const o = buildChartOption('bar', cfg({ xColumn: 'k', yColumn: 'v' }), ['k', 'v'], rows, colors)
    expect(axisData(o, 'xAxis')).toEqual(['A', 'B', ''])
    expect(series(o).data).toEqual([4, 2, 5])
    expect(series(o).itemStyle).toEqual({ color: '#a1', borderRadius: [4, 4, 0, 0] })
    expect(o.dataZoom).toEqual([{ type: 'inside', xAxisIndex: 0 }, { type: 'slider', xAxisIndex: 0, height: 16, bottom: 8 }])
  })

  it.each([
    [[0, 5, 10], 2, ['0,0', '5,0'], [1, 2]],
    [[4, 4, 4], 3, ['4,0', '5,0', '6,0'], [3, 0, 0]],
    [[0, 1], 0, ['0,0', '0,1', '0,2', '0,3', '0,4', '0,5', '0,6', '0,7', '0,8', '0,9'], [1, 0, 0, 0, 0, 0, 0, 0, 0, 1]],
    [[-1500, 1500], 2, ['-1.500,0', '0,0'], [1, 1]],
    [[0, 1, 2, 3], -4, undefined, [1, 0, 0, 1, 0, 0, 1, 0, 0, 1]],
    [[], 5, [], []],
  ])('histogram of %j in %i bins', (values, bins, labels, counts) => {
    const got = histogramBins(values, bins)
    if (labels) expect(got.labels).toEqual(labels)
    expect(got.counts).toEqual(counts)
  })

  it('histogram reads its value column and draws teal bars named Frequenza', () => {
    const o = buildChartOption('histogram', cfg({ valueColumn: 'v', bins: 2 }), ['v'], [[0], ['5'], ['x'], [10]], colors)
    expect(series(o)).toMatchObject({ type: 'bar', data: [1, 2], barWidth: '98%', itemStyle: { color: '#7e' } })
    expect(o.yAxis).toMatchObject({ name: 'Frequenza', type: 'value' })
    expect(o.xAxis).toMatchObject({ type: 'category', name: 'v', data: ['0,0', '5,0'] })
  })

  it.each([
    [[1, 2, 3, 4], [1, 1.75, 2.5, 3.25, 4]],
    [[7], [7, 7, 7, 7, 7]],
    [[3, 1, 2], [1, 1.5, 2, 2.5, 3]],
  ])('boxplot of %j', (values, five) => {
    const o = buildChartOption('boxplot', cfg({ categoryColumn: 'g', valueColumn: 'v' }), ['g', 'v'], values.map((v) => ['G', v]), colors)
    expect(series(o).data).toEqual([five])
  })

  it('boxplot groups in order of appearance, skipping non-numbers', () => {
    const rows = [['b', 1], ['a', 2], ['b', 'x'], [undefined, 3], ['a', 4]]
    const o = buildChartOption('boxplot', cfg({ categoryColumn: 'g', valueColumn: 'v' }), ['g', 'v'], rows, colors)
    expect(axisData(o, 'xAxis')).toEqual(['b', 'a', ''])
    expect(series(o).data).toEqual([[1, 1, 1, 1, 1], [2, 2.5, 3, 3.5, 4], [3, 3, 3, 3, 3]])
    expect(series(o).itemStyle).toEqual({ color: '#a1', borderColor: '#t2' })
    expect(quantile([1, 2, 3, 4], 0.25)).toBe(1.75)
  })

  it('heatmap counts rows per cell without a value column, empty texts included', () => {
    const rows = [['a', 'x'], ['a', 'x'], ['', 'y'], ['b', '']]
    const o = buildChartOption('heatmap', cfg({ xColumn: 'c1', yColumn: 'c2' }), ['c1', 'c2'], rows, colors)
    expect(axisData(o, 'xAxis')).toEqual(['a', '', 'b'])
    expect(axisData(o, 'yAxis')).toEqual(['x', 'y', ''])
    expect(series(o).data).toEqual([
      [0, 0, 2], [0, 1, 0], [0, 2, 0],
      [1, 0, 0], [1, 1, 1], [1, 2, 0],
      [2, 0, 0], [2, 1, 0], [2, 2, 1],
    ])
    expect(o.visualMap).toMatchObject({ min: 0, max: 2, orient: 'horizontal', inRange: { color: ['#s1', '#a1'] } })
  })

  it('heatmap sums a named value column; non-numbers add 0; the scale reaches below 0 and at least 1', () => {
    const rows = [['a', 'x', '-3'], ['a', 'x', 'n/a'], ['b', 'x', 0.5]]
    const o = buildChartOption('heatmap', cfg({ xColumn: 'c1', yColumn: 'c2', valueColumn: 'v' }), ['c1', 'c2', 'v'], rows, colors)
    expect(series(o).data).toEqual([[0, 0, -3], [1, 0, 0.5]])
    expect(o.visualMap).toMatchObject({ min: -3, max: 1 })
    // A value column missing from the table counts rows instead.
    const counted = buildChartOption('heatmap', cfg({ xColumn: 'c1', yColumn: 'c2', valueColumn: 'zz' }), ['c1', 'c2', 'v'], rows, colors)
    expect(series(counted).data).toEqual([[0, 0, 2], [1, 0, 1]])
  })

  it('scatter3d keeps complete triples in a perspective box', () => {
    const rows = [[1, 2, 3], [1, 'x', 3], ['4', '5', '6 m']]
    const o = buildChartOption('scatter3d', cfg({ xColumn: 'a', yColumn: 'b', zColumn: 'c' }), ['a', 'b', 'c'], rows, colors)
    expect(series(o)).toMatchObject({ type: 'scatter3D', data: [[1, 2, 3], [4, 5, 6]], symbolSize: 6, itemStyle: { color: '#a1', opacity: 0.85 } })
    expect(o).toMatchObject({ grid3D: { viewControl: { projection: 'perspective' } }, zAxis3D: { name: 'c' } })
    expect(o.dataZoom).toBeUndefined()
  })

  it('columns missing from the table give empty series', () => {
    for (const type of ['scatter', 'line', 'bar', 'histogram', 'boxplot', 'scatter3d'] as const) {
      const o = buildChartOption(type, cfg({ xColumn: 'q', yColumn: 'q', zColumn: 'q', valueColumn: 'q', categoryColumn: 'q' }), ['a'], [[1], [2]], colors)
      expect(series(o).data, type).toEqual([])
    }
  })

})

type AnySeries = { name: string; type: string; data: unknown[]; itemStyle: { color: string }; showSymbol?: boolean }
const allSeries = (o: Record<string, unknown>) => o.series as AnySeries[]

describe('series grouped by a column', () => {
  const columns = ['x', 'y', 'g']
  const rows = [[1, 10, 'a'], [2, 20, 'b'], [3, 30, 'a'], [4, 'x', 'c'], [5, 50, null]]

  it.each(['scatter', 'line'] as const)('%s: one series per group, in order of appearance, each its own colour', (type) => {
    const o = buildChartOption(type, cfg({ xColumn: 'x', yColumn: 'y', seriesColumn: 'g' }), columns, rows, colors)
    expect(allSeries(o).map((s) => [s.name, s.data, s.itemStyle.color])).toEqual([
      ['a', [[1, 10], [3, 30]], '#a1'],
      ['b', [[2, 20]], '#7e'],
      ['(vuoto)', [[5, 50]], '#c0'],
    ])
    expect(o.legend).toMatchObject({ top: 4 })
    expect(o.grid).toMatchObject({ top: 44 })
  })

  it('bar: one series per group over the shared categories, gaps where a group has no rows', () => {
    const bars = [['A', 1, 'g1'], ['B', 2, 'g2'], ['A', 3, 'g1'], ['B', 4, 'g1']]
    const o = buildChartOption('bar', cfg({ xColumn: 'k', yColumn: 'v', seriesColumn: 'g' }), ['k', 'v', 'g'], bars, colors)
    expect(axisData(o, 'xAxis')).toEqual(['A', 'B'])
    expect(allSeries(o).map((s) => [s.name, s.data])).toEqual([
      ['g1', [4, 4]],
      ['g2', [null, 2]],
    ])
  })

  it('without a series column there is one series and no legend', () => {
    const o = buildChartOption('scatter', cfg({ xColumn: 'x', yColumn: 'y' }), columns, rows, colors)
    expect(allSeries(o)).toHaveLength(1)
    expect(o.legend).toBeUndefined()
  })

  it(`groups past ${MAX_SERIES} share one series named Altri`, () => {
    const many = Array.from({ length: MAX_SERIES + 5 }, (_, i) => [i, i, `g${i}`])
    const o = buildChartOption('scatter', cfg({ xColumn: 'x', yColumn: 'y', seriesColumn: 'g' }), columns, many, colors)
    const drawn = allSeries(o)
    expect(drawn).toHaveLength(MAX_SERIES + 1)
    expect(drawn.at(-1)).toMatchObject({ name: 'Altri' })
    expect(drawn.at(-1)?.data).toHaveLength(5)
  })
})

describe('markers on lines', () => {
  it.each([
    [LINE_MARKER_LIMIT, true],
    [LINE_MARKER_LIMIT + 1, false],
  ])('%i points: markers %s', (count, shown) => {
    const rows = Array.from({ length: count }, (_, i) => [i, i * 2])
    const o = buildChartOption('line', cfg({ xColumn: 'x', yColumn: 'y' }), ['x', 'y'], rows, colors)
    expect(series(o).showSymbol).toBe(shown)
  })
})

describe('dates on a time axis', () => {
  const columns = ['quando', 'valore']
  const local = (y: number, m: number, d: number, h = 0, mi = 0) => new Date(y, m - 1, d, h, mi).getTime()

  it('a column of ISO dates is a time axis, sorted on a line, never read as the year', () => {
    const rows = [['2024-03-05', 2], ['2024-01-10T08:30:00', 1], ['', 9], ['2024-02-29', 3]]
    const o = buildChartOption('line', cfg({ xColumn: 'quando', yColumn: 'valore' }), columns, rows, colors)
    expect(o.xAxis).toMatchObject({ type: 'time', name: 'quando' })
    expect(series(o).data).toEqual([
      [local(2024, 1, 10, 8, 30), 1],
      [local(2024, 2, 29), 3],
      [local(2024, 3, 5), 2],
    ])
  })

  it('a column with one text that is not a date stays a value axis', () => {
    const rows = [['2024-03-05', 2], ['2024', 1]]
    const o = buildChartOption('scatter', cfg({ xColumn: 'quando', yColumn: 'valore' }), columns, rows, colors)
    expect(o.xAxis).toMatchObject({ type: 'value' })
    expect(series(o).data).toEqual([[2024, 2], [2024, 1]])
  })

  it('bar categories of dates come in time order', () => {
    const rows = [['2024-03-05', 2], ['2023-12-31', 1], ['2024-03-05', 4]]
    const o = buildChartOption('bar', cfg({ xColumn: 'quando', yColumn: 'valore' }), columns, rows, colors)
    expect(axisData(o, 'xAxis')).toEqual(['2023-12-31', '2024-03-05'])
    expect(series(o).data).toEqual([1, 6])
  })

  it('tooltips write dates and numbers in Italian form', () => {
    const rows = [['2024-03-05T14:30', 1500.5]]
    const o = buildChartOption('scatter', cfg({ xColumn: 'quando', yColumn: 'valore' }), columns, rows, colors)
    const format = (o.tooltip as { valueFormatter: (v: unknown) => string }).valueFormatter
    expect(format([local(2024, 3, 5, 14, 30), 1500.5])).toBe('05/03/2024 14:30 · 1.500,5')
  })
})

describe('axis labels in Italian form', () => {
  it.each(['scatter', 'line', 'bar', 'histogram', 'boxplot'] as const)('%s value axes write 1.500,5', (type) => {
    const o = buildChartOption(type, cfg({ xColumn: 'a', yColumn: 'a', valueColumn: 'a', categoryColumn: 'a' }), ['a'], [[1]], colors)
    const valueAxis = [o.xAxis, o.yAxis].find((a) => (a as { type: string }).type === 'value') as { axisLabel: { formatter: (v: number) => string } }
    expect(valueAxis.axisLabel.formatter(1500.5)).toBe('1.500,5')
  })
})

describe('exports', () => {
  it.each([
    [['a', 'b'], [], 'a,b'],
    [['a', 'b'], [[1, 'x']], 'a,b\n"1","x"'],
    [['a'], [['di "lui"']], 'a\n"di ""lui"""'],
    [['a', 'b'], [[null, undefined], [true, 'r1\nr2']], 'a,b\n"",""\n"true","r1\nr2"'],
    [['a,b'], [['x,y']], 'a,b\n"x,y"'],
    [['a', 'b', 'c'], [[1]], 'a,b,c\n"1"'],
  ])('CSV of %j', (columns, rows, text) => {
    expect(tableToCsv(columns, rows)).toBe(text)
  })

  it('a sparse row writes its holes as empty values', () => {
    const row: unknown[] = []
    row[2] = 3
    expect(tableToCsv(['a', 'b', 'c'], [row])).toBe('a,b,c\n"","","3"')
  })

  it.each([
    ['Crescita', 'grafico', 'png', 'Crescita.png'],
    ['', 'grafico', 'png', 'grafico.png'],
    ['  ', 'grafico', 'svg', 'grafico.svg'],
    ['', 'dataset', 'csv', 'dataset.csv'],
  ])('file name of %j', (name, fallback, ext, expected) => {
    expect(exportFileName(name, fallback, ext)).toBe(expected)
  })
})
