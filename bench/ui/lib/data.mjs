// Shared pieces of the data benchmarks: generated tables and the way to an experiment's
// dataset section.
import { call } from './harness.mjs'

/** Deterministic pseudo-random numbers, so every run sees the same table. */
export function random(seed = 1) {
  let state = seed >>> 0
  return () => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0
    return state / 2 ** 32
  }
}

export const COLUMNS = ['id', 'campione', 'gruppo', 'temperatura', 'pressione', 'umidita', 'ph', 'massa', 'operatore', 'nota']
const GROUPS = ['controllo', 'trattato A', 'trattato B', 'trattato C']
const PEOPLE = ['Rossi', 'Bianchi', 'Verdi', 'Esposito', 'Romano']

/** Row `i` of the generated table: ten texts, as a CSV file would give them. */
export function row(i, next) {
  return [
    String(i + 1),
    `S-${String(i).padStart(7, '0')}`,
    GROUPS[i % GROUPS.length],
    (18 + next() * 12).toFixed(4),
    (990 + next() * 40).toFixed(3),
    (30 + next() * 60).toFixed(3),
    (5 + next() * 4).toFixed(5),
    (next() * 1000).toFixed(6),
    PEOPLE[i % PEOPLE.length],
    `misura ripetuta ${i % 97}`,
  ]
}

export function table(rowCount, seed = 1) {
  const next = random(seed)
  const rows = new Array(rowCount)
  for (let i = 0; i < rowCount; i++) rows[i] = row(i, next)
  return { columns: [...COLUMNS], rows }
}

/** A project with one experiment, written with `nembrel call`; the experiment's id. */
export function seedExperiment(profile) {
  const [line] = call(profile, 'research_line_list')
  const project = call(profile, 'project_create', { input: { name: 'Misure di serra', researchLineId: line.id } })
  const experiment = call(profile, 'experiment_create', { input: { projectId: project.id, title: 'Serra nord' } })
  return { projectId: project.id, experimentId: experiment.id }
}

/** Opens the experiment's side panel; resolves once its dataset section is shown. */
export async function openDatasets(page, { projectId }) {
  await page.evaluate((id) => (location.hash = `#/progetti/${id}`), projectId)
  await page.locator('.experiment-card', { hasText: 'Serra nord' }).click()
  const section = page.locator('.datasets')
  await section.waitFor()
  return section
}
