// Tags as the views use them: one experiment's chips with the suggestions for its field, and a
// project's tags by experiment for the board's cards and its filter.
import { computed, ref } from 'vue'
import type { Bridge } from '../shell/bridge'
import { normalizeTagNames, suggestTags, tagFilter, tagsByExperiment } from './tagLogic'
import type { ExperimentTag, Tag, TagWithCount } from './types'

export function createExperimentTagsStore(bridge: Pick<Bridge, 'tags'>, experimentId: string) {
  const tags = ref<Tag[]>([])
  const all = ref<TagWithCount[]>([])
  const draft = ref('')
  const error = ref<string | null>(null)

  const names = computed(() => tags.value.map((t) => t.name))
  const suggestions = computed(() => suggestTags(all.value, draft.value, names.value))

  async function load(): Promise<void> {
    try {
      const [mine, every] = await Promise.all([
        bridge.tags.ofExperiment(experimentId),
        bridge.tags.list(),
      ])
      tags.value = mine
      all.value = every
    } catch {
      error.value = 'Impossibile caricare i tag'
    }
  }

  async function save(next: string[]): Promise<boolean> {
    try {
      tags.value = await bridge.tags.setForExperiment({
        experimentId,
        names: normalizeTagNames(next),
      })
      all.value = await bridge.tags.list()
      error.value = null
      return true
    } catch {
      error.value = 'Impossibile salvare i tag'
      return false
    }
  }

  /** Adds what is typed (several names may be separated by commas). */
  async function addDraft(): Promise<void> {
    const typed = draft.value.split(',').map((n) => n.trim()).filter(Boolean)
    if (typed.length === 0) return
    if (await save([...names.value, ...typed])) draft.value = ''
  }

  async function removeTag(name: string): Promise<void> {
    await save(names.value.filter((n) => n !== name))
  }

  return { tags, all, draft, error, names, suggestions, load, save, addDraft, removeTag }
}

export function createProjectTagsStore(bridge: Pick<Bridge, 'tags'>, projectId: string) {
  const rows = ref<ExperimentTag[]>([])
  const selected = ref<string | null>(null)
  const byExperiment = computed(() => tagsByExperiment(rows.value))
  const available = computed(() => {
    const seen = new Map<string, string>()
    for (const r of rows.value) if (!seen.has(r.name.toLocaleLowerCase())) seen.set(r.name.toLocaleLowerCase(), r.name)
    return [...seen.values()].sort((a, b) => a.localeCompare(b, 'it'))
  })
  const filter = computed(() => tagFilter(byExperiment.value, selected.value))

  async function load(): Promise<void> {
    try {
      rows.value = await bridge.tags.listForProject(projectId)
      if (selected.value && !available.value.includes(selected.value)) selected.value = null
    } catch {
      rows.value = []
    }
  }

  const tagsOf = (experimentId: string): readonly string[] => byExperiment.value.get(experimentId) ?? []

  return { rows, selected, byExperiment, available, filter, load, tagsOf }
}

export type ProjectTagsStore = ReturnType<typeof createProjectTagsStore>
