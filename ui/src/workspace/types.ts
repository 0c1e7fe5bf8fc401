// Research lines and the sidebar's search across all projects.
import type { Id, Timestamp } from '../shell/types'

export interface ResearchLine {
  id: Id
  name: string
  description: string | null
  created_at: Timestamp
  updated_at: Timestamp
}

export interface ResearchLineCreateInput {
  name: string
  description?: string
}

export interface ResearchLineUpdateInput {
  id: Id
  name: string
  description?: string
}

/** A line that still holds projects is deleted only with the line its projects move to. */
export interface ResearchLineDeleteInput {
  id: Id
  moveProjectsTo?: Id
}

export type SearchEntityType = 'project' | 'experiment' | 'note' | 'dataset' | 'attachment' | 'tag'

export interface SearchHit {
  entityType: SearchEntityType
  entityId: Id
  projectId: Id
  projectName: string
  title: string
  /** Body fragment with matches enclosed in ⟦ ⟧; shown as plain text. */
  snippet: string
}

/**
 * How the back end ordered the hits: the newest matches first (queries of one or two letters,
 * which match most records), or by relevance.
 */
export type SearchOrder = 'recent' | 'rank'

export interface SearchReply {
  hits: SearchHit[]
  order: SearchOrder
}
