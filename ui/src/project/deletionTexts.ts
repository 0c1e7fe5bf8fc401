// The questions asked before a deletion: each names what goes with the record, so nobody
// removes twelve experiments thinking they remove one project.

function count(n: number, one: string, many: string): string {
  return n === 1 ? `1 ${one}` : `${n} ${many}`
}

/** "a, b e c" */
function listed(parts: readonly string[]): string {
  if (parts.length <= 1) return parts.join('')
  return `${parts.slice(0, -1).join(', ')} e ${parts[parts.length - 1]}`
}

export function projectDeletionQuestion(experiments: number): string {
  if (experiments === 0) return 'Elimina il progetto? Non contiene esperimenti.'
  if (experiments === 1) return 'Elimina il progetto e il suo esperimento?'
  return `Elimina il progetto e i suoi ${experiments} esperimenti?`
}

export interface ExperimentContents {
  notes: number
  datasets: number
  charts: number
}

export function experimentDeletionQuestion({ notes, datasets, charts }: ExperimentContents): string {
  const parts = [
    notes > 0 ? count(notes, 'nota', 'note') : '',
    datasets > 0 ? count(datasets, 'dataset', 'dataset') : '',
    charts > 0 ? count(charts, 'grafico', 'grafici') : '',
  ].filter((p) => p !== '')
  if (parts.length === 0) return "Elimina l'esperimento?"
  return `Elimina l'esperimento insieme a ${listed(parts)}?`
}

/** A line with projects asks where they go; `targets` is how many other lines there are. */
export function lineDeletionQuestion(projects: number, targets: number): string {
  if (projects === 0) return 'Elimina la linea di ricerca? Non contiene progetti.'
  const what = count(projects, 'progetto', 'progetti')
  const them = projects === 1 ? 'spostarlo' : 'spostarli'
  if (targets === 0)
    return `La linea contiene ${what} e non c'è un'altra linea in cui ${them}: creane una prima di eliminare questa.`
  return `La linea contiene ${what}: scegli in quale linea ${them}, poi elimina questa.`
}
