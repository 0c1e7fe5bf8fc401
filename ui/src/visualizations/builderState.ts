// The builder's form: its presets, the configuration it stands for, and the record it saves.
import type { Id } from '../shell/types'
import { CONFIG_COLUMNS, isChartType, parseConfig, type VisualizationConfig } from './chartOption'
import type {
  ChartType,
  Visualization,
  VisualizationCreateInput,
  VisualizationUpdateInput,
} from './types'

export const DEFAULT_NAME = 'Nuova visualizzazione'
export const UNTITLED_NAME = 'Visualizzazione senza titolo'

export interface BuilderForm {
  name: string
  chartType: ChartType
  xColumn: string
  yColumn: string
  zColumn: string
  categoryColumn: string
  valueColumn: string
  seriesColumn: string
  bins: number
  lockVersion: boolean
}

/** The form on opening: column presets from the table, overridden by an existing chart. */
export function presetForm(columns: string[], existing: Visualization | null): BuilderForm {
  const form: BuilderForm = {
    name: DEFAULT_NAME,
    chartType: 'scatter',
    xColumn: '',
    yColumn: '',
    zColumn: '',
    categoryColumn: '',
    valueColumn: '',
    seriesColumn: '',
    bins: 10,
    lockVersion: false,
  }
  const [first, second, third] = columns
  if (first !== undefined && second !== undefined) {
    form.xColumn = first
    form.yColumn = second
    form.zColumn = third ?? second
    form.categoryColumn = first
    form.valueColumn = second
  }
  if (existing) {
    const config = parseConfig(existing.config_json)
    form.name = existing.name
    form.chartType = isChartType(existing.chart_type) ? existing.chart_type : 'scatter'
    form.xColumn = config.xColumn ?? ''
    form.yColumn = config.yColumn ?? ''
    form.zColumn = config.zColumn ?? ''
    form.categoryColumn = config.categoryColumn ?? ''
    form.valueColumn = config.valueColumn ?? ''
    form.seriesColumn = config.seriesColumn ?? ''
    form.bins = config.bins
    form.lockVersion = Boolean(existing.locked_version_id)
  }
  return form
}

/** Every column that is set, and the bins. */
export function formConfig(form: BuilderForm): VisualizationConfig {
  const config: VisualizationConfig = { bins: form.bins }
  for (const key of CONFIG_COLUMNS) {
    if (form[key] !== '') config[key] = form[key]
  }
  return config
}

export type SaveRequest =
  | { kind: 'create'; input: VisualizationCreateInput }
  | { kind: 'update'; input: VisualizationUpdateInput }

export function saveRequest(
  form: BuilderForm,
  context: { experimentId: Id; datasetId: Id; latestVersionId: Id | null },
  existing: Visualization | null,
): SaveRequest {
  const name = form.name.trim() || UNTITLED_NAME
  const lockedVersionId = form.lockVersion ? (context.latestVersionId ?? undefined) : undefined
  const common = { name, chartType: form.chartType, config: formConfig(form), lockedVersionId }
  if (existing) return { kind: 'update', input: { id: existing.id, ...common } }
  return {
    kind: 'create',
    input: { experimentId: context.experimentId, datasetId: context.datasetId, ...common },
  }
}

/** Which version's table a chart draws: its pinned one while pinned, else the newest. */
export function drawnVersionId(
  existing: Visualization | null,
  lockVersion: boolean,
  latestVersionId: Id | null,
): Id | null {
  if (lockVersion && existing?.locked_version_id) return existing.locked_version_id
  return latestVersionId
}
