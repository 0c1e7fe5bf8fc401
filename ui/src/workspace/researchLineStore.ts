// Local research lines, newest first as the back end lists them; a created line goes first.
import { ref, type Ref } from 'vue'
import { idle, track, type AsyncState } from '../shell/asyncState'
import { useBridge, type Bridge } from '../shell/bridge'
import { reportFailure, type ReportFailure } from '../shell/failures'
import type { ResearchLine, ResearchLineCreateInput } from './types'

export interface ResearchLineStore {
  lines: Ref<ResearchLine[]>
  /** How the last load went; a failed load keeps the list it had. */
  state: Ref<AsyncState>
  /** Never rejects: a failure is reported and kept in `state`. */
  load(): Promise<void>
  create(input: ResearchLineCreateInput): Promise<ResearchLine>
}

export function createResearchLineStore(
  bridge: Bridge,
  report: ReportFailure = reportFailure,
): ResearchLineStore {
  const lines = ref<ResearchLine[]>([])
  const state = ref<AsyncState>(idle())
  return {
    lines,
    state,
    async load() {
      const outcome = await track(state, bridge.researchLines.list, (f) =>
        report('research lines load', f),
      )
      if (outcome.status === 'loaded') lines.value = outcome.value
    },
    async create(input) {
      const line = await bridge.researchLines.create(input)
      lines.value = [line, ...lines.value]
      return line
    },
  }
}

let shared: ResearchLineStore | null = null

export function useResearchLineStore(): ResearchLineStore {
  shared ??= createResearchLineStore(useBridge())
  return shared
}
