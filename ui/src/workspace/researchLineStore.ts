// Local research lines, newest first as the back end lists them; a created line goes first.
import { ref, type Ref } from 'vue'
import { idle, type AsyncState } from '../shell/asyncState'
import { useBridge, type Bridge } from '../shell/bridge'
import { attempt, reportFailure, type ReportFailure } from '../shell/failures'
import type { ResearchLine, ResearchLineCreateInput, ResearchLineUpdateInput } from './types'

export interface ResearchLineStore {
  lines: Ref<ResearchLine[]>
  /** How the last load went; a failed load keeps the list it had. */
  state: Ref<AsyncState>
  /** Never rejects: a failure is reported and kept in `state`. */
  load(): Promise<void>
  create(input: ResearchLineCreateInput): Promise<ResearchLine>
  /** Renames a line; the returned row takes its place in the list. */
  update(input: ResearchLineUpdateInput): Promise<ResearchLine>
}

export function createResearchLineStore(
  bridge: Bridge,
  report: ReportFailure = reportFailure,
): ResearchLineStore {
  const lines = ref<ResearchLine[]>([])
  const state = ref<AsyncState>(idle())
  async function load(): Promise<void> {
    const outcome = await attempt('research lines load', bridge.researchLines.list, report, {
      state,
      retry: () => void load(),
    })
    if (outcome.status === 'loaded') lines.value = outcome.value
  }
  return {
    lines,
    state,
    load,
    async create(input) {
      const line = await bridge.researchLines.create(input)
      lines.value = [line, ...lines.value]
      return line
    },
    async update(input) {
      const line = await bridge.researchLines.update(input)
      lines.value = lines.value.map((l) => (l.id === line.id ? line : l))
      return line
    },
  }
}

let shared: ResearchLineStore | null = null

export function useResearchLineStore(): ResearchLineStore {
  shared ??= createResearchLineStore(useBridge())
  return shared
}
