// From a chart type, a configuration, a table and the theme's colours to a chart description
// for the charting component. Pure: the same inputs always give the same description.
import { cellText } from '../datasets/table'
import type { Cell } from '../datasets/types'
import { isDateColumn, isoDateMs } from './dateColumns'
import { formatDateTime, formatNumber } from '../shell/numberFormat'
import type { ChartType } from './types'

export interface VisualizationConfig {
  xColumn?: string
  yColumn?: string
  zColumn?: string
  categoryColumn?: string
  valueColumn?: string
  /** Groups the rows of a scatter, line or bar chart into one series per distinct value. */
  seriesColumn?: string
  bins: number
}

export interface ThemeColors {
  accent: string
  teal: string
  textPrimary: string
  textSecondary: string
  border: string
  borderStrong: string
  surface: string
  coral: string
  sage: string
}

// The description is the charting component's own option record; kept loose here so this
// module does not pull the component's types (or code) into the first view.
export type ChartOption = Record<string, unknown>

/** A number, or null when the value yields none. Texts are read from their start as decimals
 *  ("3.5 kg" is 3.5, "3,5" is 3); absent values, empty texts and booleans are not numbers. */
export function toNumber(value: Cell): number | null {
  if (typeof value === 'number') return Number.isFinite(value) ? value : null
  if (value === undefined || value === null || typeof value === 'boolean') return null
  const n = Number.parseFloat(typeof value === 'string' ? value : cellText(value))
  return Number.isFinite(n) ? n : null
}

/** Position of a column, or -1 for no name or a name not in the list. */
export function columnIndex(columns: string[], name: string | undefined): number {
  if (name === undefined || name === '') return -1
  return columns.indexOf(name)
}

const cellAt = (row: Cell[], index: number): Cell => (index < 0 ? undefined : row[index])

export const CONFIG_COLUMNS = ['xColumn', 'yColumn', 'zColumn', 'categoryColumn', 'valueColumn', 'seriesColumn'] as const

/** Reads a stored configuration; anything unreadable counts as no column and 10 bins. */
export function parseConfig(configJson: string | null | undefined): VisualizationConfig {
  let raw: unknown = null
  try {
    raw = configJson ? JSON.parse(configJson) : null
  } catch {
    raw = null
  }
  const obj = raw && typeof raw === 'object' ? (raw as Record<string, unknown>) : {}
  const text = (key: string) => (typeof obj[key] === 'string' && obj[key] !== '' ? (obj[key] as string) : undefined)
  const config: VisualizationConfig = { bins: typeof obj.bins === 'number' ? obj.bins : 10 }
  for (const key of CONFIG_COLUMNS) {
    const value = text(key)
    if (value !== undefined) config[key] = value
  }
  return config
}

/** How an axis reads and writes its values: numbers, or instants of a date column. */
type AxisKind = 'value' | 'time'

const formatValue = (kind: AxisKind) => (v: number) => (kind === 'time' ? formatDateTime(v) : formatNumber(v))

// Time labels per level of detail, in the charting component's templates (month names come
// from its Italian locale).
const timeLabels = {
  year: '{yyyy}',
  month: '{MMM} {yyyy}',
  day: '{d} {MMM}',
  hour: '{HH}:{mm}',
  minute: '{HH}:{mm}',
  second: '{HH}:{mm}:{ss}',
  millisecond: '{HH}:{mm}:{ss}',
  none: '{d}/{MM}/{yyyy}',
}

function axis(type: AxisKind | 'category', name: string | undefined, colors: ThemeColors, data?: string[]) {
  const labelFormat =
    type === 'value' ? { formatter: (v: number) => formatNumber(v) } : type === 'time' ? { formatter: timeLabels } : {}
  return {
    type,
    name: name ?? '',
    ...(data ? { data } : {}),
    // Along the middle of the axis, where the plot's fitting keeps it inside the chart; at the
    // end of the axis a long name was cut at the chart's edge.
    nameLocation: 'middle',
    nameGap: 28,
    nameTextStyle: { color: colors.textSecondary },
    axisLine: { lineStyle: { color: colors.borderStrong } },
    axisLabel: { color: colors.textSecondary, hideOverlap: true, ...labelFormat },
    splitLine: { lineStyle: { color: colors.border } },
  }
}

function base(colors: ThemeColors): ChartOption {
  return {
    backgroundColor: 'transparent',
    textStyle: { color: colors.textPrimary },
    tooltip: { trigger: 'item', valueFormatter: tooltipValue(['value']) },
    grid: PLOT_MARGINS,
  }
}

/** The plot's box; axis labels and names are fitted inside it (the zoom slider sits below). */
const PLOT_MARGINS = { left: 16, right: 24, top: 16, bottom: 32, outerBoundsMode: 'same', outerBoundsContain: 'all' }

/** Tooltip values in Italian form; a point's coordinates each in its axis's form. */
function tooltipValue(kinds: AxisKind[]) {
  return (value: unknown): string => {
    const one = (v: unknown, kind: AxisKind) => (typeof v === 'number' ? formatValue(kind)(v) : String(v ?? ''))
    if (!Array.isArray(value)) return one(value, kinds[0] ?? 'value')
    return value.map((v, i) => one(v, kinds[i] ?? 'value')).join(' · ')
  }
}

const xSlider = { type: 'slider', xAxisIndex: 0, height: 16, bottom: 8 }

/** Colours of grouped series, in order; the theme's own colours first. */
export function seriesPalette(colors: ThemeColors): string[] {
  return [colors.accent, colors.teal, colors.coral, colors.sage, '#5f7fd0', '#a46fc0', '#d0648f', '#8c8c8c']
}

/** Past this many points a line is drawn without a marker on each point. */
export const LINE_MARKER_LIMIT = 300
/** Distinct values of a series column drawn as their own series; further ones share "Altri". */
export const MAX_SERIES = 24
export const OTHER_SERIES = 'Altri'
export const EMPTY_GROUP = '(vuoto)'

interface Group<T> {
  name: string
  items: T[]
}

/** Rows split by the text of the series cell, in order of first appearance; without a series
 *  column, one unnamed group. */
function groupRows<T>(rows: Cell[][], seriesIndex: number, pick: (row: Cell[]) => T | null): Group<T>[] {
  const groups = new Map<string, Group<T>>()
  for (const row of rows) {
    const item = pick(row)
    if (item === null) continue
    let name = seriesIndex < 0 ? '' : cellText(cellAt(row, seriesIndex)) || EMPTY_GROUP
    if (!groups.has(name) && groups.size >= MAX_SERIES) name = OTHER_SERIES
    let group = groups.get(name)
    if (!group) groups.set(name, (group = { name, items: [] }))
    group.items.push(item)
  }
  return [...groups.values()]
}

function reader(rows: Cell[][], index: number): { kind: AxisKind; read: (row: Cell[]) => number | null } {
  if (isDateColumn(rows, index)) return { kind: 'time', read: (row) => isoDateMs(cellAt(row, index)) }
  return { kind: 'value', read: (row) => toNumber(cellAt(row, index)) }
}

function legend(colors: ThemeColors) {
  return { type: 'scroll', top: 4, left: 'center', itemGap: 20, textStyle: { color: colors.textSecondary }, pageTextStyle: { color: colors.textSecondary } }
}

/** A chart of several series gets a legend above the plot and the room it takes. */
function withLegend(option: ChartOption, groups: Group<unknown>[], colors: ThemeColors): ChartOption {
  const named = groups.length > 1 || (groups[0]?.name ?? '') !== ''
  if (!named) return option
  return { ...option, legend: legend(colors), grid: { ...(option.grid as object), top: 44 } }
}

function scatterOrLine(kind: 'scatter' | 'line', c: VisualizationConfig, columns: string[], rows: Cell[][], colors: ThemeColors): ChartOption {
  const x = reader(rows, columnIndex(columns, c.xColumn))
  const y = reader(rows, columnIndex(columns, c.yColumn))
  const groups = groupRows(rows, columnIndex(columns, c.seriesColumn), (row) => {
    const px = x.read(row)
    const py = y.read(row)
    return px !== null && py !== null ? ([px, py] as [number, number]) : null
  })
  const palette = seriesPalette(colors)
  const series = groups.map((group, i) => {
    const color = palette[i % palette.length]
    const data = group.items
    if (kind === 'line') data.sort((a, b) => a[0] - b[0])
    return kind === 'scatter'
      ? // Past a few thousand points every point is drawn in one path at once rather than
        // as its own shape over many frames: the whole cloud shows in the first frame.
        { type: 'scatter', name: group.name, data, symbolSize: 8, large: true, largeThreshold: 5000, itemStyle: { color } }
      : {
          type: 'line',
          name: group.name,
          data,
          smooth: false,
          // A marker on each of thousands of points only thickens the line into a smear.
          showSymbol: data.length <= LINE_MARKER_LIMIT,
          itemStyle: { color },
          lineStyle: { color },
        }
  })
  const option: ChartOption = {
    ...base(colors),
    tooltip: { trigger: 'item', valueFormatter: tooltipValue([x.kind, y.kind]) },
    xAxis: axis(x.kind, c.xColumn, colors),
    yAxis: axis(y.kind, c.yColumn, colors),
    dataZoom: [
      { type: 'inside', xAxisIndex: 0 },
      { type: 'inside', yAxisIndex: 0 },
      xSlider,
    ],
    series: series.length ? series : [{ type: kind, data: [], itemStyle: { color: colors.accent } }],
  }
  return withLegend(option, groups, colors)
}

function bar(c: VisualizationConfig, columns: string[], rows: Cell[][], colors: ThemeColors): ChartOption {
  const xi = columnIndex(columns, c.xColumn)
  const yi = columnIndex(columns, c.yColumn)
  const groups = groupRows(rows, columnIndex(columns, c.seriesColumn), (row) => {
    const amount = toNumber(cellAt(row, yi))
    return amount === null ? null : { category: cellText(cellAt(row, xi)), amount }
  })
  // Categories in order of first appearance among the counted rows; dates in time order.
  const categories = new Map<string, number>()
  for (const group of groups) for (const item of group.items) if (!categories.has(item.category)) categories.set(item.category, categories.size)
  let labels = [...categories.keys()]
  if (isDateColumn(rows, xi)) {
    labels = labels.sort((a, b) => (isoDateMs(a) ?? 0) - (isoDateMs(b) ?? 0))
    labels.forEach((label, i) => categories.set(label, i))
  }
  const palette = seriesPalette(colors)
  const series = groups.map((group, i) => {
    const sums: (number | null)[] = new Array<number | null>(labels.length).fill(null)
    for (const item of group.items) {
      const at = categories.get(item.category) ?? 0
      sums[at] = (sums[at] ?? 0) + item.amount
    }
    const color = groups.length > 1 || group.name !== '' ? palette[i % palette.length] : colors.accent
    return { type: 'bar', name: group.name, data: sums, itemStyle: { color, borderRadius: [4, 4, 0, 0] } }
  })
  const option: ChartOption = {
    ...base(colors),
    xAxis: axis('category', c.xColumn, colors, labels),
    yAxis: axis('value', c.yColumn, colors),
    dataZoom: [{ type: 'inside', xAxisIndex: 0 }, xSlider],
    series: series.length ? series : [{ type: 'bar', data: [], itemStyle: { color: colors.accent, borderRadius: [4, 4, 0, 0] } }],
  }
  return withLegend(option, groups, colors)
}

/** Bin labels and counts of a histogram; no values give no bins. */
export function histogramBins(values: number[], bins: number): { labels: string[]; counts: number[] } {
  const count = Number.isFinite(bins) && bins >= 1 ? Math.floor(bins) : 10
  if (values.length === 0) return { labels: [], counts: [] }
  let min = Infinity
  let max = -Infinity
  for (const v of values) {
    if (v < min) min = v
    if (v > max) max = v
  }
  const width = (max - min) / count || 1
  const counts = new Array<number>(count).fill(0)
  for (const v of values) {
    const bin = Math.min(count - 1, Math.floor((v - min) / width))
    counts[bin] = (counts[bin] ?? 0) + 1
  }
  const labels = counts.map((_, i) => formatNumber(min + i * width, 1))
  return { labels, counts }
}

function histogram(c: VisualizationConfig, columns: string[], rows: Cell[][], colors: ThemeColors): ChartOption {
  const vi = columnIndex(columns, c.valueColumn)
  const values: number[] = []
  for (const row of rows) {
    const v = toNumber(cellAt(row, vi))
    if (v !== null) values.push(v)
  }
  const { labels, counts } = histogramBins(values, c.bins)
  return {
    ...base(colors),
    xAxis: axis('category', c.valueColumn, colors, labels),
    yAxis: axis('value', 'Frequenza', colors),
    series: [{ type: 'bar', data: counts, barWidth: '98%', itemStyle: { color: colors.teal } }],
  }
}

/** The value at fraction p of a sorted list, interpolating between neighbours. */
export function quantile(sorted: number[], p: number): number {
  const pos = (sorted.length - 1) * p
  const k = Math.floor(pos)
  const f = pos - k
  const at = sorted[k] ?? NaN
  const next = sorted[k + 1]
  return next === undefined ? at : at + f * (next - at)
}

function boxplot(c: VisualizationConfig, columns: string[], rows: Cell[][], colors: ThemeColors): ChartOption {
  const ci = columnIndex(columns, c.categoryColumn)
  const vi = columnIndex(columns, c.valueColumn)
  const groups = new Map<string, number[]>()
  for (const row of rows) {
    const v = toNumber(cellAt(row, vi))
    if (v === null) continue
    const key = cellText(cellAt(row, ci))
    const list = groups.get(key)
    if (list) list.push(v)
    else groups.set(key, [v])
  }
  const data = [...groups.values()].map((list) => {
    const s = [...list].sort((a, b) => a - b)
    return [s[0] ?? 0, quantile(s, 0.25), quantile(s, 0.5), quantile(s, 0.75), s[s.length - 1] ?? 0]
  })
  return {
    ...base(colors),
    xAxis: axis('category', c.categoryColumn, colors, [...groups.keys()]),
    yAxis: axis('value', c.valueColumn, colors),
    series: [{ type: 'boxplot', data, itemStyle: { color: colors.accent, borderColor: colors.textSecondary } }],
  }
}

function heatmap(c: VisualizationConfig, columns: string[], rows: Cell[][], colors: ThemeColors): ChartOption {
  const xi = columnIndex(columns, c.xColumn)
  const yi = columnIndex(columns, c.yColumn)
  const vi = columnIndex(columns, c.valueColumn)
  const xs = new Map<string, number>()
  const ys = new Map<string, number>()
  const cells = new Map<string, number>()
  for (const row of rows) {
    const x = cellText(cellAt(row, xi))
    const y = cellText(cellAt(row, yi))
    if (!xs.has(x)) xs.set(x, xs.size)
    if (!ys.has(y)) ys.set(y, ys.size)
    const add = vi >= 0 ? (toNumber(cellAt(row, vi)) ?? 0) : 1
    const key = `${xs.get(x)}|${ys.get(y)}`
    cells.set(key, (cells.get(key) ?? 0) + add)
  }
  const data: [number, number, number][] = []
  let min = 0
  let max = 1
  for (let i = 0; i < xs.size; i++) {
    for (let j = 0; j < ys.size; j++) {
      const value = cells.get(`${i}|${j}`) ?? 0
      if (value < min) min = value
      if (value > max) max = value
      data.push([i, j, value])
    }
  }
  return {
    ...base(colors),
    tooltip: { trigger: 'item', position: 'top' },
    xAxis: axis('category', c.xColumn, colors, [...xs.keys()]),
    yAxis: axis('category', c.yColumn, colors, [...ys.keys()]),
    visualMap: {
      min,
      max,
      calculable: true,
      orient: 'horizontal',
      left: 'center',
      bottom: 0,
      inRange: { color: [colors.surface, colors.accent] },
      textStyle: { color: colors.textSecondary },
      formatter: (v: number) => formatNumber(v),
    },
    series: [
      {
        type: 'heatmap',
        data,
        label: { show: true, color: colors.textPrimary, formatter: (p: { value: [number, number, number] }) => formatNumber(p.value[2]) },
      },
    ],
  }
}

function axis3d(name: string | undefined, colors: ThemeColors) {
  return {
    type: 'value',
    name: name ?? '',
    nameTextStyle: { color: colors.textSecondary },
    axisLine: { lineStyle: { color: colors.borderStrong } },
    axisLabel: { textStyle: { color: colors.textSecondary }, formatter: (v: number) => formatNumber(v) },
    splitLine: { lineStyle: { color: colors.border } },
  }
}

function scatter3d(c: VisualizationConfig, columns: string[], rows: Cell[][], colors: ThemeColors): ChartOption {
  const xi = columnIndex(columns, c.xColumn)
  const yi = columnIndex(columns, c.yColumn)
  const zi = columnIndex(columns, c.zColumn)
  const data: [number, number, number][] = []
  for (const row of rows) {
    const x = toNumber(cellAt(row, xi))
    const y = toNumber(cellAt(row, yi))
    const z = toNumber(cellAt(row, zi))
    if (x !== null && y !== null && z !== null) data.push([x, y, z])
  }
  return {
    backgroundColor: 'transparent',
    textStyle: { color: colors.textPrimary },
    tooltip: {},
    xAxis3D: axis3d(c.xColumn, colors),
    yAxis3D: axis3d(c.yColumn, colors),
    zAxis3D: axis3d(c.zColumn, colors),
    grid3D: { viewControl: { projection: 'perspective' } },
    series: [{ type: 'scatter3D', data, symbolSize: 6, itemStyle: { color: colors.accent, opacity: 0.85 } }],
  }
}

export function buildChartOption(
  type: ChartType,
  config: VisualizationConfig,
  columns: string[],
  rows: Cell[][],
  colors: ThemeColors,
): ChartOption {
  switch (type) {
    case 'scatter':
    case 'line':
      return scatterOrLine(type, config, columns, rows, colors)
    case 'bar':
      return bar(config, columns, rows, colors)
    case 'histogram':
      return histogram(config, columns, rows, colors)
    case 'boxplot':
      return boxplot(config, columns, rows, colors)
    case 'heatmap':
      return heatmap(config, columns, rows, colors)
    case 'scatter3d':
      return scatter3d(config, columns, rows, colors)
  }
}

export function isChartType(value: string): value is ChartType {
  return ['scatter', 'line', 'bar', 'histogram', 'boxplot', 'heatmap', 'scatter3d'].includes(value)
}
