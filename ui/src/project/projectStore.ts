// Local projects as listed in the sidebar. Loaded by the workspace shell each time it is
// created; afterwards only create() and add() change the list, for projects made or imported
// here, and the workspace's edits and deletions (workspaceEdits.ts).
import { ref, type Ref } from 'vue'
import { idle, type AsyncState } from '../shell/asyncState'
import { useBridge, type Bridge } from '../shell/bridge'
import { attempt, reportFailure, type ReportFailure } from '../shell/failures'
import type { Id } from '../shell/types'
import type { Project, ProjectCreateInput, ProjectUpdateInput } from './types'

export interface ProjectStore {
  projects: Ref<Project[]>
  /** How the last load went; a failed load keeps the list it had. */
  state: Ref<AsyncState>
  /** Never rejects: a failure is reported and kept in `state`. */
  load(): Promise<void>
  create(input: ProjectCreateInput): Promise<Project>
  /** Changes name and description; the returned row takes the project's place in the list. */
  update(input: ProjectUpdateInput): Promise<Project>
  /** Puts a project the back end has just stored first in the list. */
  add(project: Project): void
  byResearchLine(researchLineId: Id): Project[]
}

export function createProjectStore(
  bridge: Bridge,
  report: ReportFailure = reportFailure,
): ProjectStore {
  const projects = ref<Project[]>([])
  const state = ref<AsyncState>(idle())
  function add(project: Project): void {
    projects.value = [project, ...projects.value]
  }
  async function load(): Promise<void> {
    const outcome = await attempt('projects load', bridge.projects.list, report, {
      state,
      retry: () => void load(),
    })
    if (outcome.status === 'loaded') projects.value = outcome.value
  }
  return {
    projects,
    state,
    load,
    async create(input) {
      const project = await bridge.projects.create(input)
      add(project)
      return project
    },
    async update(input) {
      const project = await bridge.projects.update(input)
      projects.value = projects.value.map((p) => (p.id === project.id ? project : p))
      return project
    },
    add,
    byResearchLine(researchLineId) {
      return projects.value.filter((p) => p.research_line_id === researchLineId)
    },
  }
}

let shared: ProjectStore | null = null

export function useProjectStore(): ProjectStore {
  shared ??= createProjectStore(useBridge())
  return shared
}
