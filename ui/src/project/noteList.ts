// The notes of the selected experiment: the composer, one note at a time in edit mode, and
// deletions that can be taken back for a few seconds before they reach the store.
import { ref, type Ref } from 'vue'
import type { Bridge } from '../shell/bridge'
import { attempt, reportFailure, type ReportFailure } from '../shell/failures'
import { requiredText } from '../shell/records'
import type { Id } from '../shell/types'
import { putFirst, replaceById } from './board'
import { createPendingDeletions, type PendingDeletions } from './pendingDeletions'
import type { Note } from './types'

export interface NoteList {
  notes: Ref<Note[]>
  newBody: Ref<string>
  editingId: Ref<Id | null>
  editingBody: Ref<string>
  deletions: PendingDeletions<Note>
  /** Shows the notes of `experimentId` (null: none). Notes waiting to be deleted stay hidden. */
  load(experimentId: Id | null): Promise<void>
  add(): Promise<void>
  startEdit(note: Note): void
  cancelEdit(): void
  save(): Promise<void>
  /** Makes `body` (an earlier text, sent as it was) the note's text again; the store keeps the
   *  replaced text as one more revision. The changed note, or null when the store refused. */
  restore(noteId: Id, body: string): Promise<Note | null>
  remove(note: Note): void
  undo(noteId: Id): void
}

/** Puts `note` back where the list order (newest created first) wants it. */
export function insertByCreation(list: readonly Note[], note: Note): Note[] {
  const at = list.findIndex((n) => n.created_at < note.created_at)
  return at < 0 ? [...list, note] : [...list.slice(0, at), note, ...list.slice(at)]
}

export function createNoteList(
  bridge: Bridge,
  report: ReportFailure = reportFailure,
  deletions: PendingDeletions<Note> = createPendingDeletions<Note>(),
): NoteList {
  const notes = ref<Note[]>([])
  const newBody = ref('')
  const editingId = ref<Id | null>(null)
  const editingBody = ref('')
  let experimentId: Id | null = null
  // Answers for an experiment that is no longer shown are dropped.
  let loads = 0

  function restore(note: Note): void {
    if (note.experiment_id === experimentId && !notes.value.some((n) => n.id === note.id))
      notes.value = insertByCreation(notes.value, note)
  }

  // A note or an experiment that is gone: the list shown is read again.
  const refresh = () => void list.load(experimentId)

  const list: NoteList = {
    notes,
    newBody,
    editingId,
    editingBody,
    deletions,
    async load(id) {
      const load = ++loads
      experimentId = id
      notes.value = []
      editingId.value = null
      editingBody.value = ''
      if (id === null) return
      const outcome = await attempt('notes load', () => bridge.notes.list(id), report, {
        retry: () => void list.load(id),
      })
      if (load !== loads || outcome.status !== 'loaded') return
      notes.value = outcome.value.filter((n) => !deletions.isPending(n.id))
    },
    async add() {
      const id = experimentId
      const body = requiredText(newBody.value)
      if (id === null || body === null) return
      const outcome = await attempt(
        'note create',
        () => bridge.notes.create({ experimentId: id, body }),
        report,
        { retry: () => void list.add(), refresh },
      )
      if (outcome.status !== 'loaded') return
      if (id === experimentId) notes.value = putFirst(notes.value, outcome.value)
      newBody.value = ''
    },
    startEdit(note) {
      editingId.value = note.id
      editingBody.value = note.body
    },
    cancelEdit() {
      editingId.value = null
      editingBody.value = ''
    },
    async save() {
      const id = editingId.value
      const body = requiredText(editingBody.value)
      if (id === null || body === null) return
      const outcome = await attempt('note update', () => bridge.notes.update({ id, body }), report, {
        retry: () => void list.save(),
        refresh,
      })
      if (outcome.status !== 'loaded') return
      notes.value = replaceById(notes.value, outcome.value)
      if (editingId.value === id) {
        editingId.value = null
        editingBody.value = ''
      }
    },
    async restore(noteId, body) {
      const outcome = await attempt(
        'note restore',
        () => bridge.notes.update({ id: noteId, body }),
        report,
        { refresh },
      )
      if (outcome.status !== 'loaded') return null
      notes.value = replaceById(notes.value, outcome.value)
      return outcome.value
    },
    remove(note) {
      notes.value = notes.value.filter((n) => n.id !== note.id)
      if (editingId.value === note.id) editingId.value = null
      deletions.start(note.id, note, async () => {
        const outcome = await attempt('note delete', () => bridge.notes.delete(note.id), report, {
          retry: () => list.remove(note),
          refresh,
        })
        // A deletion the store refused must not look done: the note comes back.
        if (outcome.status !== 'loaded') restore(note)
      })
    },
    undo(noteId) {
      const note = deletions.undo(noteId)
      if (note) restore(note)
    },
  }
  return list
}
