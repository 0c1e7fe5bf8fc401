// Renaming and deleting research lines and projects, from the sidebar's "⋯" menus and the
// project header. Edits go through a name dialog; a deletion first asks a question that names
// what goes with the record, then leaves the lists at once and waits in the undo queue.
import { computed, ref, type InjectionKey, type Ref } from 'vue'
import type { Bridge } from '../shell/bridge'
import { attempt, reportFailure, type ReportFailure } from '../shell/failures'
import type { Id } from '../shell/types'
import { lineDeletionQuestion, projectDeletionQuestion } from '../project/deletionTexts'
import type { Project } from '../project/types'
import type { ProjectStore } from '../project/projectStore'
import type { ResearchLineStore } from './researchLineStore'
import type { ResearchLine } from './types'
import type { UndoQueue } from './undoQueue'
import { namedFields } from './workspaceDialogs'

export type EditKind = 'line' | 'project'

export const EDIT_DIALOG_TEXTS = {
  line: {
    title: 'Rinomina linea di ricerca',
    nameLabel: 'Nome linea di ricerca',
    namePlaceholder: 'es. Neuroscienze computazionali',
    submitLabel: 'Salva',
  },
  project: {
    title: 'Modifica progetto',
    nameLabel: 'Nome progetto',
    namePlaceholder: 'es. Effetti dello stress termico su X',
    submitLabel: 'Salva',
  },
} as const

export interface DeletionQuestion {
  kind: EditKind
  id: Id
  /** The record's name, shown above the question. */
  name: string
  question: string
  /** Lines the projects of a line may move to (empty for a project). */
  targets: ResearchLine[]
  /** False when the deletion cannot go ahead (a line with projects and nowhere to move them). */
  possible: boolean
}

export interface EditDeps {
  bridge: Pick<Bridge, 'experiments' | 'projects' | 'researchLines'>
  lines: Pick<ResearchLineStore, 'lines' | 'update'>
  projects: Pick<ProjectStore, 'projects' | 'update'>
  queue: UndoQueue
  /** The project the content area shows, if any. */
  openProjectId: () => Id | null
  /** Leaves the project view (its project is being deleted). */
  leaveProject: () => void
  report?: ReportFailure
}

/** `item` back at `index` of `list` (or last), unless the list already has it. */
function putBack<R extends { id: Id }>(list: readonly R[], item: R, index: number): R[] {
  if (list.some((r) => r.id === item.id)) return [...list]
  const at = Math.min(Math.max(index, 0), list.length)
  return [...list.slice(0, at), item, ...list.slice(at)]
}

export function useWorkspaceEdits(deps: EditDeps) {
  const report = deps.report ?? reportFailure
  const editing = ref<{ kind: EditKind; id: Id } | null>(null)
  const name = ref('')
  const description = ref('')
  const asking = ref<DeletionQuestion | null>(null) as Ref<DeletionQuestion | null>
  const target = ref<Id>('')

  function openEdit(kind: EditKind, record: { id: Id; name: string; description: string | null }) {
    name.value = record.name
    description.value = record.description ?? ''
    editing.value = { kind, id: record.id }
  }

  async function saveEdit(): Promise<void> {
    const current = editing.value
    const fields = namedFields(name.value, description.value)
    if (!current || !fields) return
    const input = { id: current.id, ...fields }
    const outcome = await attempt(
      `${current.kind} update`,
      () => (current.kind === 'line' ? deps.lines.update(input) : deps.projects.update(input)),
      report,
    )
    if (outcome.status === 'loaded' && editing.value === current) editing.value = null
  }

  async function askProject(project: Pick<Project, 'id' | 'name'>): Promise<void> {
    const listed = await attempt('experiments count', () => deps.bridge.experiments.list(project.id), report)
    if (listed.status !== 'loaded') return
    asking.value = {
      kind: 'project',
      id: project.id,
      name: project.name,
      question: projectDeletionQuestion(listed.value.length),
      targets: [],
      possible: true,
    }
  }

  function askLine(line: ResearchLine): void {
    const projects = deps.projects.projects.value.filter((p) => p.research_line_id === line.id)
    const targets = deps.lines.lines.value.filter((l) => l.id !== line.id)
    target.value = targets[0]?.id ?? ''
    asking.value = {
      kind: 'line',
      id: line.id,
      name: line.name,
      question: lineDeletionQuestion(projects.length, targets.length),
      targets: projects.length > 0 ? targets : [],
      possible: projects.length === 0 || targets.length > 0,
    }
  }

  function deleteProject(id: Id): void {
    const list = deps.projects.projects
    const index = list.value.findIndex((p) => p.id === id)
    const project = list.value[index]
    if (!project) return
    list.value = list.value.filter((p) => p.id !== id)
    if (deps.openProjectId() === id) deps.leaveProject()
    deps.queue.schedule({
      key: `project:${id}`,
      label: 'Progetto eliminato',
      send: () => deps.bridge.projects.delete(id),
      restore: () => {
        list.value = putBack(list.value, project, index)
      },
    })
  }

  function deleteLine(id: Id, moveTo: Id | null): void {
    const lines = deps.lines.lines
    const index = lines.value.findIndex((l) => l.id === id)
    const line = lines.value[index]
    if (!line) return
    const projects = deps.projects.projects
    const moved = projects.value.filter((p) => p.research_line_id === id).map((p) => p.id)
    if (moved.length > 0 && !moveTo) return
    lines.value = lines.value.filter((l) => l.id !== id)
    const setLine = (to: Id) => {
      projects.value = projects.value.map((p) => (moved.includes(p.id) ? { ...p, research_line_id: to } : p))
    }
    if (moveTo) setLine(moveTo)
    deps.queue.schedule({
      key: `line:${id}`,
      label: 'Linea di ricerca eliminata',
      send: () => deps.bridge.researchLines.delete({ id, moveProjectsTo: moveTo ?? undefined }),
      restore: () => {
        lines.value = putBack(lines.value, line, index)
        if (moved.length > 0) setLine(id)
      },
    })
  }

  return {
    editing,
    editTexts: computed(() => EDIT_DIALOG_TEXTS[editing.value?.kind ?? 'project']),
    name,
    description,
    asking,
    target,
    openEdit,
    saveEdit,
    closeEdit: () => {
      editing.value = null
    },
    askProject,
    askLine,
    closeQuestion: () => {
      asking.value = null
    },
    /** The answer "Elimina" to the open question. */
    confirm(): void {
      const question = asking.value
      if (!question || !question.possible) return
      asking.value = null
      if (question.kind === 'project') deleteProject(question.id)
      else deleteLine(question.id, question.targets.length > 0 ? target.value : null)
    },
  }
}

export type WorkspaceEdits = ReturnType<typeof useWorkspaceEdits>

/** Given by the workspace shell to the views inside it (the project header uses it). */
export const WORKSPACE_EDITS: InjectionKey<WorkspaceEdits> = Symbol('workspace edits')
