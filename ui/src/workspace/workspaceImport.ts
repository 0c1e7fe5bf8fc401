// Backup import from the sidebar: the back end shows the file chooser; an imported project is
// put first in the list and opened at once, whether or not its research line is listed.
import type { ProjectStore } from '../project/projectStore'
import type { Project } from '../project/types'
import { attempt, type ReportFailure } from '../shell/failures'
import type { Id } from '../shell/types'

export interface ImportDeps {
  importProject(): Promise<Project | null>
  projects: Pick<ProjectStore, 'add'>
  openProject(id: Id): void
  report?: ReportFailure
}

export async function importBackup(deps: ImportDeps): Promise<void> {
  const outcome = await attempt('backup import', deps.importProject, deps.report)
  if (outcome.status !== 'loaded' || !outcome.value) return
  deps.projects.add(outcome.value)
  deps.openProject(outcome.value.id)
}
