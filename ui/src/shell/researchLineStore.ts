// Local research lines, newest first as the back end lists them; a created line goes first.
import { ref, type Ref } from 'vue'
import { useBridge, type Bridge } from './bridge'
import type { ResearchLine, ResearchLineCreateInput } from './types'

export interface ResearchLineStore {
  lines: Ref<ResearchLine[]>
  loaded: Ref<boolean>
  load(): Promise<void>
  create(input: ResearchLineCreateInput): Promise<ResearchLine>
}

export function createResearchLineStore(bridge: Bridge): ResearchLineStore {
  const lines = ref<ResearchLine[]>([])
  const loaded = ref(false)
  return {
    lines,
    loaded,
    async load() {
      lines.value = await bridge.researchLines.list()
      loaded.value = true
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
