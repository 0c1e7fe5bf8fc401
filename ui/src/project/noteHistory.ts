// The history of a note as the user reads it: every text it has had, newest first (the current
// one on top), each in full with the words that changed from the text before it marked.
import { diffWords } from 'diff'
import type { Note, NoteRevision } from './types'

export type DiffKind = 'same' | 'added' | 'removed'

export interface DiffPart {
  kind: DiffKind
  text: string
}

export interface HistoryEntry {
  /** The revision's id, or the note's for its current text. */
  id: string
  current: boolean
  /** When this text had been written (a revision keeps the replaced text's own time). */
  writtenAt: string
  body: string
  /** This text's words, with those added since the text before it marked, and the removed ones
   *  in between; the oldest text has no marks. The parts that are not `removed` spell `body`. */
  changes: DiffPart[]
}

export function wordChanges(older: string, newer: string): DiffPart[] {
  return diffWords(older, newer).map((change) => ({
    kind: change.added ? 'added' : change.removed ? 'removed' : 'same',
    text: change.value,
  }))
}

/** The note's texts over time, newest first: its current body, then its revisions. */
export function historyEntries(note: Note, revisions: readonly NoteRevision[]): HistoryEntry[] {
  const oldestFirst = [...revisions].sort((a, b) =>
    a.created_at < b.created_at ? -1 : a.created_at > b.created_at ? 1 : 0,
  )
  const texts = [
    ...oldestFirst.map((r) => ({ id: r.id, current: false, writtenAt: r.created_at, body: r.body })),
    { id: note.id, current: true, writtenAt: note.updated_at, body: note.body },
  ]
  return texts
    .map((text, at) => ({
      ...text,
      changes:
        at === 0 ? [{ kind: 'same' as const, text: text.body }] : wordChanges(texts[at - 1]!.body, text.body),
    }))
    .reverse()
}
