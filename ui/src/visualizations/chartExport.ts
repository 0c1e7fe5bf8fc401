// Drawing a figure for export apart from the preview: at its own size, in print colours, with
// its title and without zoom controls, so what is on screen never leaks into the file.
import type { ChartOption } from './chartOption'
import { loadChart3d } from './chart3dLoader'
import { EXPORT_HEIGHT, EXPORT_WIDTH } from './chartVariants'
import { CHART_LOCALE } from './chartLocale'

const runtime = () => import('./chartRuntime')

/** The figure as SVG text, drawn without a page element (vector output has no 3-D form). */
export async function figureSvg(option: ChartOption): Promise<string> {
  const { echarts } = await runtime()
  const chart = echarts.init(null, undefined, {
    renderer: 'svg',
    ssr: true,
    width: EXPORT_WIDTH,
    height: EXPORT_HEIGHT,
    locale: CHART_LOCALE,
  })
  try {
    chart.setOption(option as never)
    return chart.renderToSVGString()
  } finally {
    chart.dispose()
  }
}

/** The figure as a PNG data URL at `pixelRatio`. It is drawn in an element kept off the
 *  visible page: a 3-D chart needs a live WebGL context, which an element outside the document
 *  does not get. A 3-D chart is read once its first frame is finished. */
export async function figurePng(option: ChartOption, pixelRatio: number, threeD: boolean): Promise<string> {
  const { echarts } = await runtime()
  if (threeD) await loadChart3d()
  const host = document.createElement('div')
  host.setAttribute('aria-hidden', 'true')
  Object.assign(host.style, {
    position: 'fixed',
    left: `-${EXPORT_WIDTH + 100}px`,
    top: '0',
    width: `${EXPORT_WIDTH}px`,
    height: `${EXPORT_HEIGHT}px`,
    pointerEvents: 'none',
  })
  document.body.append(host)
  const chart = echarts.init(host, undefined, { renderer: 'canvas', devicePixelRatio: pixelRatio, locale: CHART_LOCALE })
  try {
    const finished = new Promise<void>((resolve) => chart.on('finished', () => resolve()))
    chart.setOption(option as never)
    if (threeD) await finished
    const background = typeof option.backgroundColor === 'string' ? option.backgroundColor : 'transparent'
    return chart.getDataURL({ type: 'png', pixelRatio, backgroundColor: background })
  } finally {
    chart.dispose()
    host.remove()
  }
}
