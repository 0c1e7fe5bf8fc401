// Tag names as the user types them: the same rules the back end applies (trimmed, empty ones
// dropped, compared without regard to case, the first spelling kept), suggestions from the
// tags already in use, and the board's filter.
import type { ExperimentTag, Tag } from './types'

const fold = (name: string) => name.trim().toLocaleLowerCase()

export function normalizeTagNames(names: readonly string[]): string[] {
  const seen = new Set<string>()
  const out: string[] = []
  for (const raw of names) {
    const name = raw.trim()
    if (!name) continue
    const key = fold(name)
    if (seen.has(key)) continue
    seen.add(key)
    out.push(name)
  }
  return out
}

/** Existing tags that start with (then contain) what is typed, minus those already chosen. */
export function suggestTags(
  all: readonly Tag[],
  typed: string,
  chosen: readonly string[],
  limit = 8,
): string[] {
  const taken = new Set(chosen.map(fold))
  const q = fold(typed)
  const free = all.map((t) => t.name).filter((n) => !taken.has(fold(n)))
  if (!q) return free.slice(0, limit)
  const starts = free.filter((n) => fold(n).startsWith(q))
  const contains = free.filter((n) => !fold(n).startsWith(q) && fold(n).includes(q))
  return [...starts, ...contains].slice(0, limit)
}

/** Tag names by experiment id. */
export function tagsByExperiment(rows: readonly ExperimentTag[]): Map<string, string[]> {
  const map = new Map<string, string[]>()
  for (const row of rows) {
    const list = map.get(row.experiment_id) ?? []
    list.push(row.name)
    map.set(row.experiment_id, list)
  }
  return map
}

/** The board's filter: every experiment when no tag is chosen, else those carrying it. */
export function tagFilter(
  byExperiment: ReadonlyMap<string, readonly string[]>,
  tag: string | null,
): (experiment: { id: string }) => boolean {
  if (!tag) return () => true
  const key = fold(tag)
  return (experiment) => (byExperiment.get(experiment.id) ?? []).some((n) => fold(n) === key)
}
