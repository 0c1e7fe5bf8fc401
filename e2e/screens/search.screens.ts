// The sidebar search while typing: the first letters list the newest notes, a word ranks them.
// Both themes, at the default window size and at the smallest one.
import type { Page } from '@playwright/test'
import { startLocally, test } from '../support/fixtures'
import { nembrelCall, startServe, stopGroup } from '../support/nembrel'

type Row = { id: string }

async function shot(page: Page, name: string, theme: 'light' | 'dark'): Promise<void> {
  await page.evaluate((t) => document.documentElement.setAttribute('data-theme', t), theme)
  await page.screenshot({ path: test.info().outputPath(`${name}-${theme}.png`) })
}

test('the sidebar search', async ({ page, profile }) => {
  const lines = (await nembrelCall(profile, 'research_line_list')) as Array<{ id: string }>
  const project = (await nembrelCall(profile, 'project_create', {
    input: { name: 'Serra nord — stress termico', researchLineId: lines[0]!.id },
  })) as Row
  const experiment = (await nembrelCall(profile, 'experiment_create', {
    input: { projectId: project.id, title: 'Risposta a 40 °C', hypothesis: 'La crescita rallenta sopra i 38 °C' },
  })) as Row
  for (const body of [
    'Piantine trasferite in camera climatica alle 9:30. Umidità relativa 65%.',
    'Giorno 3: foglie più chiare nel 30% dei vasi a 40 °C, nessun segno nel controllo.',
    'Misurate altezze e biomassa fresca: dati caricati come versione 2 del dataset.',
    'Crescita ferma nei vasi a 40 °C; il controllo cresce di 1,6 cm al giorno.',
  ])
    await nembrelCall(profile, 'note_create', { input: { experimentId: experiment.id, body } })

  const app = await startServe(profile)
  try {
    await startLocally(page, app)
    for (const [width, height] of [[1400, 900], [960, 640]] as const) {
      await page.setViewportSize({ width, height })
      const field = page.getByPlaceholder('Cerca in tutti i progetti…')
      await field.fill('')
      await field.pressSequentially('cr')
      await page.locator('.workspace-search__order').waitFor()
      for (const theme of ['light', 'dark'] as const) await shot(page, `search-recent-${width}`, theme)
      await field.pressSequentially('escita')
      await page.getByText('Per pertinenza').waitFor()
      for (const theme of ['light', 'dark'] as const) await shot(page, `search-rank-${width}`, theme)
    }
  } finally {
    await stopGroup(app.process)
  }
})
