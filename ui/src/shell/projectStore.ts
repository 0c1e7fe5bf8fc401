// Local projects as listed in the sidebar. Loaded by the workspace shell each time it is
// created; afterwards only add() changes the list, for projects created or imported here.
import { ref, type Ref } from 'vue'
import { useBridge, type Bridge } from './bridge'
import type { Id, Project, ProjectCreateInput } from './types'

export interface ProjectStore {
  projects: Ref<Project[]>
  loaded: Ref<boolean>
  load(): Promise<void>
  create(input: ProjectCreateInput): Promise<Project>
  /** Puts a project the back end has just stored first in the list. */
  add(project: Project): void
  byResearchLine(researchLineId: Id): Project[]
}

export function createProjectStore(bridge: Bridge): ProjectStore {
  const projects = ref<Project[]>([])
  const loaded = ref(false)
  function add(project: Project): void {
    projects.value = [project, ...projects.value]
  }
  return {
    projects,
    loaded,
    async load() {
      projects.value = await bridge.projects.list()
      loaded.value = true
    },
    async create(input) {
      const project = await bridge.projects.create(input)
      add(project)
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
