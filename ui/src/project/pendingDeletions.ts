// Deletions that wait a few seconds before they are sent, so that "Annulla" can still take one
// back. A deletion is sent when its time is up or when `flush()` is called (the view goes away);
// until then the record is only hidden.
import { readonly, ref, type Ref } from 'vue'
import { realClock, type Clock } from '../shell/clock'
import type { Id } from '../shell/types'

export const UNDO_MS = 6000

export interface PendingDeletion<Item> {
  id: Id
  item: Item
}

export interface PendingDeletions<Item> {
  pending: Readonly<Ref<readonly PendingDeletion<Item>[]>>
  /** Starts the countdown for `item`; `send` runs once it is up (or on flush). */
  start(id: Id, item: Item, send: () => Promise<void>): void
  /** Takes the deletion back: nothing is sent. Returns the item, or null if it was already
   *  sent or never pending. */
  undo(id: Id): Item | null
  isPending(id: Id): boolean
  /** Sends every pending deletion now, or those whose id `which` accepts. */
  flush(which?: (id: Id) => boolean): void
}

export function createPendingDeletions<Item>(
  clock: Clock = realClock,
  ms = UNDO_MS,
): PendingDeletions<Item> {
  const pending = ref<PendingDeletion<Item>[]>([]) as Ref<PendingDeletion<Item>[]>
  const entries = new Map<Id, { timer: unknown; send: () => Promise<void> }>()

  function take(id: Id): PendingDeletion<Item> | null {
    const entry = entries.get(id)
    if (!entry) return null
    clock.cancel(entry.timer)
    entries.delete(id)
    const found = pending.value.find((p) => p.id === id) ?? null
    pending.value = pending.value.filter((p) => p.id !== id)
    return found
  }

  function send(id: Id): void {
    const entry = entries.get(id)
    if (!entry) return
    take(id)
    void entry.send()
  }

  return {
    pending: readonly(pending) as Readonly<Ref<readonly PendingDeletion<Item>[]>>,
    start(id, item, sendDeletion) {
      take(id)
      entries.set(id, { timer: clock.schedule(() => send(id), ms), send: sendDeletion })
      pending.value = [...pending.value, { id, item }]
    },
    undo(id) {
      return take(id)?.item ?? null
    },
    isPending: (id) => entries.has(id),
    flush(which) {
      for (const id of [...entries.keys()]) if (!which || which(id)) send(id)
    },
  }
}
