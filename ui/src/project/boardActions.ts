// What a board's view does the same way for a local project and for one on a server: the new
// experiment dialog's fields, and moving an experiment to another status, from a drop or from
// the panel's switch. Only the sending differs, so the view passes it in.
import { ref, type Ref } from 'vue'
import { dropChange, replaceById, statusChange, type BoardExperiment, type StatusChange } from './board'
import type { ExperimentStatus } from './types'

export interface ExperimentDialog {
  createOpen: Ref<boolean>
  newTitle: Ref<string>
  newHypothesis: Ref<string>
  /** Opens the dialog with empty fields. */
  openCreate(): void
}

export function createExperimentDialog(): ExperimentDialog {
  const createOpen = ref(false)
  const newTitle = ref('')
  const newHypothesis = ref('')
  return {
    createOpen,
    newTitle,
    newHypothesis,
    openCreate() {
      newTitle.value = ''
      newHypothesis.value = ''
      createOpen.value = true
    },
  }
}

export interface StatusMoves<E> {
  /** A card dropped on a column; nothing is sent when it is already there. */
  drop(dragged: E | null, status: ExperimentStatus): Promise<void>
  /** A status button of the panel: sent also for the current status. */
  setStatus(status: ExperimentStatus): Promise<void>
}

/**
 * The row the back end returns replaces its card, and the panel's experiment when the panel
 * shows it, so panel and board never disagree. `send` answers null when the change failed
 * (its failure already shown).
 */
export function createStatusMoves<E extends BoardExperiment>(
  experiments: Ref<E[]>,
  selected: Ref<E | null>,
  send: (change: StatusChange) => Promise<E | null>,
): StatusMoves<E> {
  async function move(change: StatusChange): Promise<void> {
    const row = await send(change)
    if (!row) return
    experiments.value = replaceById(experiments.value, row)
    if (selected.value?.id === row.id) selected.value = row
  }
  return {
    async drop(dragged, status) {
      const change = dropChange(dragged, status)
      if (change) await move(change)
    },
    async setStatus(status) {
      const current = selected.value
      if (current) await move(statusChange(current, status))
    },
  }
}
