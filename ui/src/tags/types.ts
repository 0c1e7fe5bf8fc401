// Tags on experiments.
import type { Id } from '../shell/types'

export interface Tag {
  id: Id
  name: string
}

export interface TagWithCount extends Tag {
  use_count: number
}

/** One tag of one experiment, as the board reads them for a whole project. */
export interface ExperimentTag extends Tag {
  experiment_id: Id
}

export interface ExperimentTagsSetArgs {
  experimentId: Id
  names: string[]
}
