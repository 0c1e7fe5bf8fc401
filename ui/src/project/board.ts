// The experiment board's rules, shared by local and shared (server) projects: which card sits
// in which column, what a status change sends, and how a returned row takes its place.
import type { Id } from '../shell/types'
import type { ExperimentStatus } from './types'

/** What the board reads of an experiment; local rows and server rows both have it. */
export interface BoardExperiment {
  id: Id
  title: string
  hypothesis: string | null
  status: string
  planned_date: string | null
}

/** The fields of a status change: the row as it is, with the new status. Absent optional
 *  values are left out rather than sent as null, so the update keeps what the row holds. */
export interface StatusChange {
  id: Id
  title: string
  hypothesis?: string
  status: ExperimentStatus
  plannedDate?: string
}

export function statusChange(experiment: BoardExperiment, status: ExperimentStatus): StatusChange {
  const change: StatusChange = { id: experiment.id, title: experiment.title, status }
  if (experiment.hypothesis !== null && experiment.hypothesis !== undefined)
    change.hypothesis = experiment.hypothesis
  if (experiment.planned_date !== null && experiment.planned_date !== undefined)
    change.plannedDate = experiment.planned_date
  return change
}

/** A drop sends a change only for a dragged card that lands in another column. */
export function dropChange(
  dragged: BoardExperiment | null,
  status: ExperimentStatus,
): StatusChange | null {
  if (!dragged || dragged.status === status) return null
  return statusChange(dragged, status)
}

/** The cards of one column, in list order. */
export function cardsOf<E extends BoardExperiment>(
  experiments: readonly E[],
  status: string,
  filter?: (experiment: E) => boolean,
): E[] {
  return experiments.filter((e) => e.status === status && (!filter || filter(e)))
}

/** How many cards a column draws at first, and how many more each time its end comes into
 *  view: more than any window shows at once, few enough that a column of thousands opens
 *  without a wait. */
export const CARD_WINDOW = 12

/** The cards a column draws: the first `limit`, plus any later one in `keep` (the open card,
 *  the card just dropped there) so that it never vanishes from sight further down the list. */
export function shownCards<E extends BoardExperiment>(
  cards: readonly E[],
  limit: number,
  keep: ReadonlySet<Id>,
): E[] {
  if (cards.length <= limit) return [...cards]
  return cards.filter((card, index) => index < limit || keep.has(card.id))
}

/** The list with `row` in place of the entry of the same id (unchanged when none has it). */
export function replaceById<R extends { id: Id }>(list: readonly R[], row: R): R[] {
  return list.map((entry) => (entry.id === row.id ? row : entry))
}

/** A record the back end has just created goes first. */
export function putFirst<R>(list: readonly R[], row: R): R[] {
  return [row, ...list]
}
