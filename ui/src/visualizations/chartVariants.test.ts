import { describe, expect, it } from 'vitest'
import { buildChartOption, type ThemeColors, type VisualizationConfig } from './chartOption'
import { exportOption, PRINT_COLORS, thumbnailOption } from './chartVariants'
import type { ChartType } from './types'

const dark: ThemeColors = {
  accent: '#d99a2b',
  teal: '#4fa3a0',
  textPrimary: '#eef1f5',
  textSecondary: '#9aa4b2',
  border: '#2a3038',
  borderStrong: '#3a414c',
  surface: '#181c22',
  coral: '#e2664c',
  sage: '#7fa876',
}
const config: VisualizationConfig = { xColumn: 'x', yColumn: 'y', valueColumn: 'y', categoryColumn: 'g', seriesColumn: 'g', bins: 4 }
const columns = ['x', 'y', 'g']
const rows = [[1, 1500, 'a'], [2, 2500.5, 'b'], [3, 1800, 'a']]
const twoD: ChartType[] = ['scatter', 'line', 'bar', 'histogram', 'boxplot', 'heatmap']
type Axis = { name: string; nameLocation?: string; axisLabel: Record<string, unknown>; splitLine: { lineStyle: { color: string } } }

describe('thumbnails', () => {
  it.each(twoD)('%s: no zoom, no legend, no axis names, small labels that never overlap, visible grid lines', (type) => {
    const t = thumbnailOption(type, buildChartOption(type, config, columns, rows, dark), dark)
    expect(t.dataZoom).toBeUndefined()
    expect(t.legend).toBeUndefined()
    expect(t.grid).toMatchObject({ outerBoundsMode: 'same', outerBoundsContain: 'axisLabel' })
    for (const axis of [t.xAxis, t.yAxis] as Axis[]) {
      expect(axis.name).toBe('')
      expect(axis.axisLabel).toMatchObject({ fontSize: 10, hideOverlap: true })
      expect(axis.splitLine.lineStyle.color).toBe(dark.borderStrong)
    }
  })

  it('the heat map keeps its colours without the scale control; a 3-D box drops its names and numbers', () => {
    const heat = thumbnailOption('heatmap', buildChartOption('heatmap', config, columns, rows, dark), dark)
    expect(heat.visualMap).toMatchObject({ show: false, inRange: { color: [dark.surface, dark.accent] } })
    const t3 = thumbnailOption('scatter3d', buildChartOption('scatter3d', config, columns, rows, dark), dark)
    for (const key of ['xAxis3D', 'yAxis3D', 'zAxis3D']) expect(t3[key]).toMatchObject({ name: '', axisLabel: { show: false } })
    expect(t3).toMatchObject({ grid3D: { viewControl: { projection: 'perspective' } } })
  })
})

describe('exported figures', () => {
  const figure = (type: ChartType, title: string, background: 'white' | 'transparent' = 'white') =>
    exportOption(type, buildChartOption(type, config, columns, rows, PRINT_COLORS), title, background)

  it.each(twoD)('%s: titled, no zoom slider, names and labels kept inside, white, still', (type) => {
    const f = figure(type, '  Crescita delle piante ')
    expect(f.title).toMatchObject({ text: 'Crescita delle piante', left: 'center' })
    expect(f.dataZoom).toBeUndefined()
    expect(f.backgroundColor).toBe('#ffffff')
    expect(f.animation).toBe(false)
    expect(f.grid).toMatchObject({ outerBoundsMode: 'same', outerBoundsContain: 'all' })
    for (const axis of [f.xAxis, f.yAxis] as Axis[]) expect(axis.nameLocation).toBe('middle')
  })

  it.each([
    ['', 'white', undefined, '#ffffff'],
    ['Titolo', 'transparent', 'Titolo', 'transparent'],
  ] as const)('title %j on %s', (title, background, text, color) => {
    const f = figure('scatter', title, background)
    expect((f.title as { text: string } | undefined)?.text).toBe(text)
    expect(f.backgroundColor).toBe(color)
  })

  it('a grouped chart puts its legend under the title and the plot under the legend', () => {
    const f = figure('line', 'Titolo')
    expect(f.legend).toMatchObject({ top: 64 })
    expect(f.grid).toMatchObject({ top: 108 })
  })

  it('drawn in print colours whatever the theme on screen', () => {
    const f = figure('bar', 'x')
    expect((f.xAxis as Axis).axisLabel.color).toBe(PRINT_COLORS.textSecondary)
    expect(f.textStyle).toMatchObject({ color: PRINT_COLORS.textPrimary })
  })

  it('a 3-D figure keeps its box, with title and background', () => {
    const f = figure('scatter3d', 'Nube')
    expect(f).toMatchObject({ title: { text: 'Nube' }, backgroundColor: '#ffffff', grid3D: { viewControl: { projection: 'perspective' } } })
  })
})
