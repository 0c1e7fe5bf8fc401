// Uploading a copy of a local project to a server: which server and which of its research
// lines, and the text that tells how it went. The dialog stays open with that text.
import { computed, ref, watch, type ComputedRef, type Ref } from 'vue'
import type { Bridge } from '../shell/bridge'
import { failureMessage, logFailure } from '../shell/failures'
import { optionalText } from '../shell/records'
import type { Id } from '../shell/types'
import type { ConnectionsStore } from './connectionsStore'
import type { MigrationResult, RemoteResearchLine } from './types'

export const MIGRATION_FALLBACK = 'Errore durante la migrazione.'

export function migrationResultText(result: MigrationResult): string {
  return `Caricati ${result.experimentCount} esperimenti e ${result.noteCount} note. ${result.note}`
}

/** With a single line there is nothing to choose; with several the user picks one. */
export function preselectedLine(lines: readonly RemoteResearchLine[]): Id {
  return lines.length === 1 ? lines[0]!.id : ''
}

export interface Migration {
  open: Ref<boolean>
  connectionId: Ref<Id>
  researchLineId: Ref<Id>
  lines: ComputedRef<RemoteResearchLine[]>
  migrating: Ref<boolean>
  result: Ref<string>
  show(): void
  start(projectId: Id | null): Promise<void>
}

export function createMigration(bridge: Bridge, connections: ConnectionsStore): Migration {
  const open = ref(false)
  const connectionId = ref<Id>('')
  const researchLineId = ref<Id>('')
  const migrating = ref(false)
  const result = ref('')
  const lines = computed(() =>
    connectionId.value ? connections.researchLinesOf(connectionId.value) : [],
  )
  watch(lines, (list) => {
    if (!list.some((l) => l.id === researchLineId.value)) researchLineId.value = preselectedLine(list)
  })

  return {
    open,
    connectionId,
    researchLineId,
    lines,
    migrating,
    result,
    show() {
      result.value = ''
      connectionId.value = connections.connections.value[0]?.id ?? ''
      researchLineId.value = preselectedLine(lines.value)
      open.value = true
    },
    async start(projectId) {
      const target = connectionId.value
      if (!projectId || !target || migrating.value) return
      migrating.value = true
      try {
        const uploaded = await bridge.migration.uploadProject({
          projectId,
          connectionId: target,
          researchLineId: optionalText(researchLineId.value),
        })
        result.value = migrationResultText(uploaded)
        // The copy shows up in the sidebar under its line.
        await connections.loadRemoteProjects(target).catch((f: unknown) =>
          logFailure('remote projects reload', f),
        )
      } catch (failure) {
        logFailure('migration', failure)
        result.value = failureMessage(failure, MIGRATION_FALLBACK)
      } finally {
        migrating.value = false
      }
    },
  }
}
