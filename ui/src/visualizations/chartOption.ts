// From a chart type, a configuration, a table and the theme's colours to a chart description
// for the charting component. Pure: the same inputs always give the same description.
import { cellText } from '../datasets/table'
import type { Cell } from '../datasets/types'
import type { ChartType } from './types'

export interface VisualizationConfig {
  xColumn?: string
  yColumn?: string
  zColumn?: string
  categoryColumn?: string
  valueColumn?: string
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
  for (const key of ['xColumn', 'yColumn', 'zColumn', 'categoryColumn', 'valueColumn'] as const) {
    const value = text(key)
    if (value !== undefined) config[key] = value
  }
  return config
}

function axis(type: 'value' | 'category', name: string | undefined, colors: ThemeColors, data?: string[]) {
  return {
    type,
    name: name ?? '',
    ...(data ? { data } : {}),
    nameTextStyle: { color: colors.textSecondary },
    axisLine: { lineStyle: { color: colors.borderStrong } },
    axisLabel: { color: colors.textSecondary },
    splitLine: { lineStyle: { color: colors.border } },
  }
}

function base(colors: ThemeColors): ChartOption {
  return {
    backgroundColor: 'transparent',
    textStyle: { color: colors.textPrimary },
    tooltip: { trigger: 'item' },
    grid: { left: 56, right: 24, top: 24, bottom: 48 },
  }
}

const xSlider = { type: 'slider', xAxisIndex: 0, height: 16, bottom: 8 }

function points(rows: Cell[][], xi: number, yi: number): [number, number][] {
  const out: [number, number][] = []
  for (const row of rows) {
    const x = toNumber(cellAt(row, xi))
    const y = toNumber(cellAt(row, yi))
    if (x !== null && y !== null) out.push([x, y])
  }
  return out
}

function scatterOrLine(kind: 'scatter' | 'line', c: VisualizationConfig, columns: string[], rows: Cell[][], colors: ThemeColors): ChartOption {
  const data = points(rows, columnIndex(columns, c.xColumn), columnIndex(columns, c.yColumn))
  if (kind === 'line') data.sort((a, b) => a[0] - b[0])
  return {
    ...base(colors),
    xAxis: axis('value', c.xColumn, colors),
    yAxis: axis('value', c.yColumn, colors),
    dataZoom: [
      { type: 'inside', xAxisIndex: 0 },
      { type: 'inside', yAxisIndex: 0 },
      xSlider,
    ],
    series: [
      kind === 'scatter'
        ? // Past a few thousand points every point is drawn in one path at once rather than
          // as its own shape over many frames: the whole cloud shows in the first frame.
          { type: 'scatter', data, symbolSize: 8, large: true, largeThreshold: 5000, itemStyle: { color: colors.accent } }
        : { type: 'line', data, smooth: false, itemStyle: { color: colors.accent }, lineStyle: { color: colors.accent } },
    ],
  }
}

function bar(c: VisualizationConfig, columns: string[], rows: Cell[][], colors: ThemeColors): ChartOption {
  const xi = columnIndex(columns, c.xColumn)
  const yi = columnIndex(columns, c.yColumn)
  const sums = new Map<string, number>()
  for (const row of rows) {
    const amount = toNumber(cellAt(row, yi))
    if (amount === null) continue
    const category = cellText(cellAt(row, xi))
    sums.set(category, (sums.get(category) ?? 0) + amount)
  }
  return {
    ...base(colors),
    xAxis: axis('category', c.xColumn, colors, [...sums.keys()]),
    yAxis: axis('value', c.yColumn, colors),
    dataZoom: [{ type: 'inside', xAxisIndex: 0 }, xSlider],
    series: [
      { type: 'bar', data: [...sums.values()], itemStyle: { color: colors.accent, borderRadius: [4, 4, 0, 0] } },
    ],
  }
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
  const labels = counts.map((_, i) => (min + i * width).toFixed(1))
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
    },
    series: [{ type: 'heatmap', data, label: { show: true, color: colors.textPrimary } }],
  }
}

function axis3d(name: string | undefined, colors: ThemeColors) {
  return {
    type: 'value',
    name: name ?? '',
    nameTextStyle: { color: colors.textSecondary },
    axisLine: { lineStyle: { color: colors.borderStrong } },
    axisLabel: { textStyle: { color: colors.textSecondary } },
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

/** The small version drawn on a thumbnail: no zoom controls and narrow plot margins. */
export function thumbnailOption(type: ChartType, option: ChartOption): ChartOption {
  if (type === 'scatter3d') return option
  const { dataZoom: _zoom, ...rest } = option
  const small: ChartOption = { ...rest, grid: { left: 32, right: 12, top: 12, bottom: 24 } }
  // Axis names have no room in those margins (they were cut at the edges); the chart's own
  // name stands above it.
  for (const axis of ['xAxis', 'yAxis'] as const) {
    const given = rest[axis]
    if (given && typeof given === 'object' && !Array.isArray(given)) small[axis] = { ...given, name: '' }
  }
  // 140 px leave no room for the colour scale's handles: the colours stay, the control goes.
  if (rest.visualMap) small.visualMap = { ...(rest.visualMap as object), show: false }
  return small
}

export function isChartType(value: string): value is ChartType {
  return ['scatter', 'line', 'bar', 'histogram', 'boxplot', 'heatmap', 'scatter3d'].includes(value)
}
