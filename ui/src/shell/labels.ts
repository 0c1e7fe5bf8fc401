// Display labels for values stored by the back end. Each table is in display order: board
// columns and status buttons, chart type buttons, role selectors.
import type { ExperimentStatus } from '../project/types'
import type { ChartType } from '../visualizations/types'
import type { SearchEntityType } from '../workspace/types'

export interface LabelEntry<K extends string> {
  key: K
  label: string
}

export const statusLabels: ReadonlyArray<LabelEntry<ExperimentStatus>> = [
  { key: 'pianificato', label: 'Pianificato' },
  { key: 'in_corso', label: 'In corso' },
  { key: 'concluso', label: 'Concluso' },
  { key: 'archiviato', label: 'Archiviato' },
]

export const chartTypeLabels: ReadonlyArray<LabelEntry<ChartType>> = [
  { key: 'scatter', label: 'Dispersione' },
  { key: 'line', label: 'Linea' },
  { key: 'bar', label: 'Barre' },
  { key: 'histogram', label: 'Istogramma' },
  { key: 'boxplot', label: 'Box plot' },
  { key: 'heatmap', label: 'Heatmap' },
  { key: 'scatter3d', label: 'Dispersione 3D' },
]

export type Role =
  | 'responsabile'
  | 'ricercatore'
  | 'dottorando'
  | 'tesista'
  | 'collaboratore_esterno'
  | 'osservatore'

export const roleLabels: ReadonlyArray<LabelEntry<Role>> = [
  { key: 'responsabile', label: 'Responsabile' },
  { key: 'ricercatore', label: 'Ricercatore/Postdoc' },
  { key: 'dottorando', label: 'Dottorando' },
  { key: 'tesista', label: 'Tesista' },
  { key: 'collaboratore_esterno', label: 'Collaboratore esterno' },
  { key: 'osservatore', label: 'Osservatore' },
]

export const DEFAULT_ROLE: Role = 'ricercatore'

export const searchTypeLabels: ReadonlyArray<LabelEntry<SearchEntityType>> = [
  { key: 'project', label: 'Progetto' },
  { key: 'experiment', label: 'Esperimento' },
  { key: 'note', label: 'Nota' },
  { key: 'dataset', label: 'Dataset' },
  { key: 'attachment', label: 'Allegato' },
  { key: 'tag', label: 'Tag' },
]

// Unknown keys (a newer back end, a server's own role) are shown as stored rather than hidden.
function lookup<K extends string>(table: ReadonlyArray<LabelEntry<K>>, key: string): string {
  return table.find((entry) => entry.key === key)?.label ?? key
}

export const searchTypeLabel = (key: string) => lookup(searchTypeLabels, key)
