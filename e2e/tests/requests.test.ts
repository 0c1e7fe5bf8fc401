// What the page asks of the back end when the user opens a project, selects an experiment and
// selects a dataset: each thing it shows is fetched once.
import type { Page } from '@playwright/test'
import { expect, startLocally, test } from '../support/fixtures'
import { nembrelCall, startServe, stopGroup } from '../support/nembrel'

/** Counts the commands the page sends from now on, by name. */
function countCommands(page: Page): { take(): Record<string, number> } {
  let counts: Record<string, number> = {}
  page.on('request', (request) => {
    const match = /\/ipc\/([a-z_]+)/.exec(request.url())
    if (match) counts[match[1]!] = (counts[match[1]!] ?? 0) + 1
  })
  return {
    take() {
      const taken = counts
      counts = {}
      return taken
    },
  }
}

const readings = (values: number[]) => ['campione,valore', ...values.map((v, i) => `s${i},${v}`)].join('\n')

test('opening a project, an experiment and a dataset sends each request once', async ({ page, profile }) => {
  const lines = (await nembrelCall(profile, 'research_line_list')) as Array<{ id: string }>
  const project = (await nembrelCall(profile, 'project_create', {
    input: { name: 'Richieste contate', researchLineId: lines[0]!.id },
  })) as { id: string }
  await nembrelCall(profile, 'experiment_create', { input: { projectId: project.id, title: 'Serra sud' } })
  const app = await startServe(profile)
  try {
    await startLocally(page, app)
    const panel = page.locator('.experiment-panel')
    const section = panel.locator('.datasets')
    // Two versions, so that the selected dataset shows a table and a comparison.
    await page.goto(`${app.origin}/#/progetti/${project.id}`)
    await page.locator('.experiment-card', { hasText: 'Serra sud' }).click()
    await section.getByTestId('dataset-upload').setInputFiles({
      name: 'letture.csv',
      mimeType: 'text/csv',
      buffer: Buffer.from(readings([1, 2, 3])),
    })
    await expect(section.getByTestId('dataset-chip')).toHaveCount(1)
    await section.getByTestId('dataset-reupload').setInputFiles({
      name: 'letture.csv',
      mimeType: 'text/csv',
      buffer: Buffer.from(readings([1, 2, 4])),
    })
    await page.getByRole('dialog', { name: 'Nuova versione' }).getByRole('button', { name: 'Salta' }).click()
    await expect(section.getByText('Differenze rispetto a v1')).toBeVisible()
    await page.goto(`${app.origin}/#/progetti`)
    await expect(page.getByRole('heading', { name: 'Nessun progetto selezionato' })).toBeVisible()

    const sent = countCommands(page)
    await page.goto(`${app.origin}/#/progetti/${project.id}`)
    await expect(page.locator('.project-dashboard')).toBeVisible()
    await expect(page.locator('.experiment-card', { hasText: 'Serra sud' })).toBeVisible()
    await expect
      .poll(() => sent.take(), { timeout: 5000 })
      .toMatchObject({ project_get: 1, experiment_list: 1, dashboard_summary: 1 })

    await page.locator('.experiment-card', { hasText: 'Serra sud' }).click()
    await expect(section.getByTestId('dataset-chip')).toHaveCount(1)
    await expect(panel.getByText('Nessuna nota ancora.')).toBeVisible()
    // Settled: whatever else the panel sends has been sent by the time its last list is drawn.
    await page.waitForLoadState('networkidle')
    const onExperiment = sent.take()
    expect(onExperiment).toMatchObject({ note_list: 1, dataset_list_summaries: 1, visualization_list: 1 })

    await section.getByTestId('dataset-chip').click()
    await expect(section.getByText('Differenze rispetto a v1')).toBeVisible()
    await page.waitForLoadState('networkidle')
    const onDataset = sent.take()
    // The newest version and the one it is compared with, each once, and the history once.
    expect({
      versions: onDataset.dataset_list_versions,
      whole: (onDataset.dataset_get ?? 0) + (onDataset.dataset_get_version ?? 0),
    }).toEqual({ versions: 1, whole: 2 })
  } finally {
    await stopGroup(app.process)
  }
})
