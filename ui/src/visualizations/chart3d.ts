// The 3-D extension (needs WebGL): registers the 3-D scatter and its box with the charting
// component. Its own asset, fetched only when a 3-D chart is wanted.
import { Scatter3DChart } from 'echarts-gl/charts'
import { Grid3DComponent } from 'echarts-gl/components'
import { echarts } from './chartRuntime'

echarts.use([Scatter3DChart, Grid3DComponent])
