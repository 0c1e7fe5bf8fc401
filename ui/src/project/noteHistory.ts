// The history of a note as the user reads it: each earlier text, newest first, with the words
// that the next newer text removed and added.
import { diffWords } from 'diff'
import type { NoteRevision } from './types'

export type DiffKind = 'same' | 'added' | 'removed'

export interface DiffPart {
  kind: DiffKind
  text: string
}

export interface RevisionView {
  id: string
  /** When this text had been written (a revision keeps the replaced text's own time). */
  writtenAt: string
  body: string
  /** From this text to the next newer one. */
  changes: DiffPart[]
}

export function wordChanges(older: string, newer: string): DiffPart[] {
  return diffWords(older, newer).map((change) => ({
    kind: change.added ? 'added' : change.removed ? 'removed' : 'same',
    text: change.value,
  }))
}

/** The revisions newest first, each compared with the text that replaced it (for the newest,
 *  the note's current body). */
export function revisionViews(currentBody: string, revisions: readonly NoteRevision[]): RevisionView[] {
  const newestFirst = [...revisions].sort((a, b) =>
    a.created_at < b.created_at ? 1 : a.created_at > b.created_at ? -1 : 0,
  )
  return newestFirst.map((revision, at) => ({
    id: revision.id,
    writtenAt: revision.created_at,
    body: revision.body,
    changes: wordChanges(revision.body, at === 0 ? currentBody : newestFirst[at - 1]!.body),
  }))
}
