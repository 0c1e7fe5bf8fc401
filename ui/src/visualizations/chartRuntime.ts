// The charting component, with only the chart kinds and parts this application draws. Loaded
// on demand by the first chart on screen, never with the first view.
import { BarChart, BoxplotChart, HeatmapChart, LineChart, ScatterChart } from 'echarts/charts'
import {
  DataZoomComponent,
  GridComponent,
  LegendComponent,
  TitleComponent,
  TooltipComponent,
  VisualMapComponent,
} from 'echarts/components'
import * as echarts from 'echarts/core'
import { CanvasRenderer, SVGRenderer } from 'echarts/renderers'
import langIT from 'echarts/i18n/langIT-obj.js'
import { CHART_LOCALE } from './chartLocale'

echarts.use([
  ScatterChart,
  LineChart,
  BarChart,
  BoxplotChart,
  HeatmapChart,
  GridComponent,
  TooltipComponent,
  DataZoomComponent,
  VisualMapComponent,
  LegendComponent,
  TitleComponent,
  CanvasRenderer,
  SVGRenderer,
])

// Month and day names, and the component's own texts, in Italian.
echarts.registerLocale(CHART_LOCALE, langIT)

export { echarts }
