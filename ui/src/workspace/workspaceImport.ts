// Backup import from the sidebar. The user first says which local research line receives the
// project (the first one preselected), then the back end shows the file chooser; the imported
// project is put first in the list and opened at once. With no line to choose from, the import
// starts at once and the project is listed under "Senza linea".
import { ref, type Ref } from 'vue'
import type { ProjectStore } from '../project/projectStore'
import type { Project } from '../project/types'
import { attempt, type ReportFailure } from '../shell/failures'
import { notifySuccess } from '../shell/notices'
import type { Id } from '../shell/types'

export interface ImportDeps {
  importProject(researchLineId?: Id): Promise<Project | null>
  projects: Pick<ProjectStore, 'add'>
  lines: Readonly<Ref<ReadonlyArray<{ id: Id }>>>
  openProject(id: Id): void
  report?: ReportFailure
}

export function useBackupImport(deps: ImportDeps) {
  const choosing = ref(false)
  const researchLineId = ref<Id>('')
  let importing = false

  async function run(lineId?: Id): Promise<void> {
    if (importing) return
    importing = true
    try {
      const outcome = await attempt('backup import', () => deps.importProject(lineId), deps.report)
      if (outcome.status !== 'loaded' || !outcome.value) return
      deps.projects.add(outcome.value)
      notifySuccess('Backup importato', outcome.value.name)
      deps.openProject(outcome.value.id)
    } finally {
      importing = false
    }
  }

  return {
    /** Whether the line picker is open. */
    choosing,
    researchLineId,
    /** The sidebar button: the line picker, or the file chooser when there is no line. */
    start(): Promise<void> {
      const first = deps.lines.value[0]
      if (!first) return run()
      researchLineId.value = first.id
      choosing.value = true
      return Promise.resolve()
    },
    /** The picker's confirmation: it closes, and the file chooser takes its place. */
    confirm(): Promise<void> {
      if (!choosing.value) return Promise.resolve()
      choosing.value = false
      return run(researchLineId.value || undefined)
    },
    cancel(): void {
      choosing.value = false
    },
  }
}
