// The same chart in two other settings: small on a dashboard card, and as a figure to publish
// (an exported image). Both start from the description the preview draws.
import type { ChartOption, ThemeColors } from './chartOption'
import type { ChartType } from './types'

type Loose = Record<string, unknown>

const isRecord = (v: unknown): v is Loose => typeof v === 'object' && v !== null && !Array.isArray(v)

function mapAxes(option: ChartOption, change: (axis: Loose, key: 'xAxis' | 'yAxis') => Loose): ChartOption {
  const out: ChartOption = { ...option }
  for (const key of ['xAxis', 'yAxis'] as const) {
    const given = option[key]
    if (isRecord(given)) out[key] = change(given, key)
  }
  return out
}

const merged = (axis: Loose, part: string, extra: Loose): Loose => ({ ...axis, [part]: { ...(isRecord(axis[part]) ? axis[part] : {}), ...extra } })

/** The chart on a dashboard card, 140 px high: no zoom controls, no legend, no axis names
 *  (the card's title names the chart), few small labels that never overlap, and grid lines in
 *  the stronger border colour so they still show on the dark theme's cards. */
export function thumbnailOption(type: ChartType, option: ChartOption, colors: ThemeColors): ChartOption {
  if (type === 'scatter3d') return thumbnail3d(option)
  const { dataZoom: _zoom, legend: _legend, ...rest } = option
  const small = mapAxes(rest, (axis, key) => {
    let out = merged(axis, 'axisLabel', {
      fontSize: 10,
      hideOverlap: true,
      ...(axis.type === 'category' ? { overflow: 'truncate', width: 64 } : {}),
      // The first and last labels lean inwards instead of hanging over the card's edges.
      ...(key === 'xAxis' && axis.type !== 'category' ? { alignMinLabel: 'left', alignMaxLabel: 'right' } : {}),
    })
    out = merged(out, 'splitLine', { lineStyle: { color: colors.borderStrong, opacity: 0.6 } })
    return { ...out, name: '', ...(axis.type === 'category' ? {} : { splitNumber: 3 }) }
  })
  // Markers on every point and numbers in every cell only clutter a card.
  if (Array.isArray(rest.series)) {
    small.series = (rest.series as Loose[]).map((series) =>
      series.type === 'line' ? { ...series, showSymbol: false } : series.type === 'heatmap' ? { ...series, label: { show: false } } : series,
    )
  }
  small.grid = { left: 4, right: 12, top: 10, bottom: 4, outerBoundsMode: 'same', outerBoundsContain: 'axisLabel' }
  // 140 px leave no room for the colour scale's handles: the colours stay, the control goes.
  if (rest.visualMap) small.visualMap = { ...(rest.visualMap as object), show: false }
  return small
}

/** A 3-D box on a card has no room for axis names or numbers: they piled up over each other,
 *  so the box and its points are drawn alone. */
function thumbnail3d(option: ChartOption): ChartOption {
  const out: ChartOption = { ...option }
  for (const key of ['xAxis3D', 'yAxis3D', 'zAxis3D']) {
    const axis = option[key]
    if (isRecord(axis)) out[key] = { ...axis, name: '', axisLabel: { ...(isRecord(axis.axisLabel) ? axis.axisLabel : {}), show: false } }
  }
  return out
}

/** An exported figure's size in CSS pixels (a PNG multiplies it by its pixel ratio). */
export const EXPORT_WIDTH = 1200
export const EXPORT_HEIGHT = 800

export type ExportBackground = 'white' | 'transparent'

/** The light theme's colours: a figure for a paper is drawn for white paper, whatever the theme
 *  on screen. */
export const PRINT_COLORS: ThemeColors = {
  accent: '#b67a20',
  teal: '#2f7d7a',
  textPrimary: '#201c16',
  textSecondary: '#5c564a',
  border: '#e4ddd0',
  borderStrong: '#d2c9b6',
  surface: '#ffffff',
  coral: '#c94f36',
  sage: '#4f7a46',
}

/** A figure of `option` (built with PRINT_COLORS): the title above, the legend under it, axis
 *  names centred along their axes and kept inside the image together with the labels, no zoom
 *  slider, and the chosen background. */
export function exportOption(type: ChartType, option: ChartOption, title: string, background: ExportBackground): ChartOption {
  const { dataZoom: _zoom, ...rest } = option
  const text = title.trim()
  const out: ChartOption = {
    ...rest,
    animation: false,
    backgroundColor: background === 'white' ? '#ffffff' : 'transparent',
    textStyle: { color: PRINT_COLORS.textPrimary, fontSize: 14 },
  }
  if (text) {
    out.title = {
      text,
      left: 'center',
      top: 16,
      textStyle: { color: PRINT_COLORS.textPrimary, fontSize: 22, fontWeight: 600 },
    }
  }
  let top = text ? 64 : 24
  if (isRecord(rest.legend)) {
    out.legend = { ...rest.legend, top, textStyle: { color: PRINT_COLORS.textPrimary, fontSize: 14 } }
    top += 36
  }
  if (type === 'scatter3d') {
    out.grid3D = { ...(isRecord(rest.grid3D) ? rest.grid3D : {}), top: top / 2 }
    return out
  }
  const heatmap = type === 'heatmap'
  out.grid = {
    left: 32,
    right: 48,
    top: top + 8,
    bottom: heatmap ? 72 : 32,
    // Labels and names both count when the plot is fitted, so nothing is cut at an edge.
    outerBoundsMode: 'same',
    outerBoundsContain: 'all',
  }
  if (heatmap && isRecord(rest.visualMap)) out.visualMap = { ...rest.visualMap, bottom: 12, textStyle: { color: PRINT_COLORS.textPrimary, fontSize: 13 } }
  return mapAxes(out, (axis, key) => {
    const named = merged(axis, 'nameTextStyle', { color: PRINT_COLORS.textPrimary, fontSize: 15, fontWeight: 600 })
    const labelled = merged(named, 'axisLabel', { fontSize: 13, color: PRINT_COLORS.textSecondary })
    return { ...labelled, nameLocation: 'middle', nameGap: key === 'xAxis' ? 36 : 64 }
  })
}
