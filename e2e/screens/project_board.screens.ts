// The project board as the README shows it: a lab's project with experiments in every column,
// tags, a chart on the dashboard and one experiment open with its notes. Also taken with a long
// column and in the dark theme, to look at the layout as a user would.
import { copyFileSync, mkdirSync } from 'node:fs'
import path from 'node:path'
import type { Page } from '@playwright/test'
import { startLocally, test } from '../support/fixtures'
import { nembrelCall, repoRoot, startServe, stopGroup, type Profile } from '../support/nembrel'

type Row = { id: string }

const experiments: Array<[string, string | undefined, string, string[]]> = [
  ['Risposta a 40 °C', 'La crescita rallenta sopra i 38 °C', 'in_corso', ['temperatura', 'serra nord']],
  ['Curve di crescita, lotto B', 'Il lotto B cresce come il lotto A', 'in_corso', ['crescita']],
  ['Clorofilla sotto luce blu', undefined, 'in_corso', ['luce']],
  ['Irrigazione ridotta al 60%', 'La resa cala meno del 10%', 'pianificato', ['acqua']],
  ['Ripetizione con semi 2026', undefined, 'pianificato', []],
  ['Stress salino', 'Oltre 80 mM la germinazione si dimezza', 'pianificato', ['suolo']],
  ['Taratura sensori di umidità', undefined, 'concluso', ['strumenti']],
  ['Germinazione a 25 °C', 'Germinazione completa in 5 giorni', 'concluso', ['temperatura']],
  ['Prova pilota 2025', undefined, 'archiviato', []],
]

const notes = [
  'Piantine trasferite in camera climatica alle 9:30. Umidità relativa 65%.',
  'Giorno 3: foglie più chiare nel 30% dei vasi a 40 °C, nessun segno nel controllo.',
  'Misurate altezze e biomassa fresca: dati caricati come versione 2 del dataset.',
]

async function seed(profile: Profile): Promise<void> {
  const line = (await nembrelCall(profile, 'research_line_create', {
    input: { name: 'Fisiologia vegetale' },
  })) as Row
  const project = (await nembrelCall(profile, 'project_create', {
    input: {
      name: 'Serra nord — stress termico',
      description: 'Come rispondono le piantine di pomodoro a temperature sopra i 35 °C',
      researchLineId: line.id,
    },
  })) as Row
  // Created last first, so the board lists them in the order above.
  for (const [title, hypothesis, status, tags] of [...experiments].reverse()) {
    const e = (await nembrelCall(profile, 'experiment_create', {
      input: { projectId: project.id, title, hypothesis },
    })) as Row
    if (status !== 'pianificato')
      await nembrelCall(profile, 'experiment_update', { input: { id: e.id, title, hypothesis, status } })
    if (tags.length > 0) await nembrelCall(profile, 'experiment_tags_set', { experimentId: e.id, names: tags })
    if (title.startsWith('Risposta')) {
      for (const body of notes) await nembrelCall(profile, 'note_create', { input: { experimentId: e.id, body } })
      const rows = Array.from({ length: 12 }, (_, day) => [
        String(day + 1),
        (4 + day * 1.6).toFixed(1),
        (4 + day * 1.1 - (day > 6 ? (day - 6) * 0.4 : 0)).toFixed(1),
      ])
      const dataset = (await nembrelCall(profile, 'dataset_create', {
        input: { experimentId: e.id, name: 'Altezze', fileName: 'altezze.csv', columns: ['giorno', 'controllo', '40 °C'], rows },
      })) as Row
      await nembrelCall(profile, 'visualization_create', {
        input: {
          experimentId: e.id,
          datasetId: dataset.id,
          name: 'Altezza per giorno',
          chartType: 'line',
          config: { xColumn: 'giorno', yColumn: '40 °C', bins: 10 },
        },
      })
    }
  }
}

async function shot(page: Page, name: string, theme: 'light' | 'dark'): Promise<string> {
  await page.evaluate((t) => document.documentElement.setAttribute('data-theme', t), theme)
  await page.waitForTimeout(500)
  const file = test.info().outputPath(`${name}-${theme}.png`)
  await page.screenshot({ path: file })
  return file
}

test('the project board', async ({ page, profile }) => {
  await seed(profile)
  const app = await startServe(profile)
  try {
    await startLocally(page, app)
    await page.locator('.sidebar').getByRole('link', { name: 'Serra nord — stress termico' }).click()
    const main = page.locator('.project-page__main')
    const toBoard = () =>
      main.evaluate((el) => {
        const board = el.querySelector<HTMLElement>('.project-detail__tag-filter') ?? el.querySelector<HTMLElement>('.experiment-board-frame')
        el.scrollTo(0, (board?.offsetTop ?? 0) - 24)
      })
    await page.locator('.recent-charts canvas').first().waitFor()
    await toBoard()
    await page.waitForTimeout(1500)
    const board = await shot(page, 'project-board', 'light')
    await shot(page, 'project-board', 'dark')
    if (process.env.SCREENSHOTS_TO_DOCS === '1') {
      const docs = path.join(repoRoot, 'docs', 'images')
      mkdirSync(docs, { recursive: true })
      copyFileSync(board, path.join(docs, 'project-board.png'))
    }

    // One experiment open: the panel with its notes, the columns scrolling sideways beside it.
    await page.locator('.experiment-card', { hasText: 'Risposta a 40 °C' }).click()
    await page.locator('.experiment-panel').getByText('Giorno 3').waitFor()
    await page.locator('.experiment-panel').evaluate((el) => el.scrollTo(0, el.scrollHeight))
    await toBoard()
    await shot(page, 'project-panel', 'light')
    await shot(page, 'project-panel', 'dark')

    // The top of the view, and a small window.
    await page.keyboard.press('Escape')
    await main.evaluate((el) => el.scrollTo(0, 0))
    await shot(page, 'project-dashboard', 'light')
    await page.setViewportSize({ width: 960, height: 640 })
    await toBoard()
    await shot(page, 'project-board-narrow', 'light')
    await shot(page, 'project-board-narrow', 'dark')
  } finally {
    await stopGroup(app.process)
  }
})
