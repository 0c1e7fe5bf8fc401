// Backup import from the sidebar: the back end shows the file chooser; an imported project is
// put first in the list and opened at once, whether or not its research line is listed.
import { logFailure } from '../shell/failures'
import type { ProjectStore } from '../shell/projectStore'
import type { Id, Project } from '../shell/types'

export interface ImportDeps {
  importProject(): Promise<Project | null>
  projects: Pick<ProjectStore, 'add'>
  openProject(id: Id): void
}

export async function importBackup(deps: ImportDeps): Promise<void> {
  try {
    const project = await deps.importProject()
    if (!project) return
    deps.projects.add(project)
    deps.openProject(project.id)
  } catch (failure) {
    logFailure('backup import', failure)
  }
}
