// Deletions of lines, projects, experiments and charts that wait six seconds for "Annulla"
// before they reach the store, all shown by one bar. The record leaves its list at once;
// "Annulla" puts it back and nothing is sent. A deletion is sent when its time is up or when the
// view it was made in goes away (flush). A deletion the store refuses puts the record back.
import { computed, type ComputedRef } from 'vue'
import { reportFailure, type ReportFailure } from '../shell/failures'
import { realClock, type Clock } from '../shell/clock'
import { createPendingDeletions, UNDO_MS } from '../project/pendingDeletions'

export interface UndoableDeletion {
  /** Unique among pending deletions and telling its kind: "project:<id>", "chart:<id>". */
  key: string
  /** What the bar says, e.g. "Progetto eliminato". */
  label: string
  /** Sends the deletion; rejects when the store refused it. */
  send(): Promise<unknown>
  /** Puts the record back where it was shown. */
  restore(): void
}

export interface UndoQueue {
  entries: ComputedRef<{ key: string; label: string }[]>
  schedule(deletion: UndoableDeletion): void
  undo(key: string): void
  /** Sends the waiting deletions whose key starts with one of `kinds` (all when omitted). */
  flush(kinds?: readonly string[]): void
  isPending(key: string): boolean
}

export function createUndoQueue(
  report: ReportFailure,
  clock: Clock = realClock,
  ms = UNDO_MS,
): UndoQueue {
  const waiting = createPendingDeletions<UndoableDeletion>(clock, ms)

  function send(deletion: UndoableDeletion): Promise<void> {
    return deletion.send().then(
      () => undefined,
      (failure: unknown) => {
        deletion.restore()
        report('delete', failure)
      },
    )
  }

  return {
    entries: computed(() =>
      waiting.pending.value.map((w) => ({ key: w.id, label: w.item.label })),
    ),
    schedule(deletion) {
      // The same record deleted again (after a restore) starts its countdown afresh.
      waiting.start(deletion.key, deletion, () => send(deletion))
    },
    undo(key) {
      waiting.undo(key)?.restore()
    },
    flush(kinds) {
      waiting.flush((key) => !kinds || kinds.some((k) => key.startsWith(k)))
    },
    isPending: (key) => waiting.pending.value.some((w) => w.id === key),
  }
}

let shared: UndoQueue | null = null

/** The one queue of the workspace: its bar lives in the workspace shell. */
export function useUndoQueue(): UndoQueue {
  shared ??= createUndoQueue(reportFailure)
  return shared
}
