// Renaming and deleting where people look: a research line and a project from the sidebar's
// "⋯" menus, the project from its header, an experiment in its panel, a chart on the dashboard.
// Each deletion is first taken back with "Annulla", then done for real and read back from the
// store. Run at the desktop size and at the smallest window.
import type { Page } from '@playwright/test'
import { expect, startLocally, test } from '../support/fixtures'
import { nembrelCall, startServe, stopGroup, type Profile } from '../support/nembrel'

interface Row {
  id: string
}

async function seed(profile: Profile) {
  const call = (command: string, input: object) => nembrelCall(profile, command, { input }) as Promise<Row>
  const lines = (await nembrelCall(profile, 'research_line_list')) as Array<{ id: string; name: string }>
  const home = lines[0]!.id
  const line = await call('research_line_create', { name: 'Linea provvisoria' })
  const project = await call('project_create', { name: 'Progetto Alfa', researchLineId: line.id })
  await call('project_create', { name: 'Progetto Gamma', researchLineId: line.id })
  const one = await call('experiment_create', { projectId: project.id, title: 'Esperimento uno' })
  await call('experiment_create', { projectId: project.id, title: 'Esperimento due' })
  const dataset = await call('dataset_create', {
    experimentId: one.id,
    name: 'Misure',
    fileName: 'misure.csv',
    columns: ['x', 'y'],
    rows: [
      [1, 2],
      [2, 4],
    ],
  })
  await call('visualization_create', {
    experimentId: one.id,
    datasetId: dataset.id,
    name: 'Grafico vecchio',
    chartType: 'bar',
    config: { bins: 10, xColumn: 'x', yColumn: 'y' },
  })
  return { home, project: project.id }
}

const sidebar = (page: Page) => page.locator('.sidebar')
const lineBlock = (page: Page, name: string) => sidebar(page).locator('.sidebar-line', { hasText: name })
const card = (page: Page, title: string) => page.locator('.experiment-card', { hasText: title })
const count = (page: Page, status: string) =>
  page.locator(`.project-dashboard__stat[data-status="${status}"] .project-dashboard__count`)
const undoBar = (page: Page, label: string) => page.locator('.kit-undo__bar', { hasText: label })

async function menu(page: Page, name: string, item: string): Promise<void> {
  await page.getByRole('button', { name, exact: true }).click()
  await page.getByRole('menuitem', { name: item, exact: true }).click()
}

async function shoot(page: Page, name: string): Promise<void> {
  for (const theme of ['light', 'dark']) {
    await page.evaluate((t) => document.documentElement.setAttribute('data-theme', t), theme)
    await page.waitForTimeout(400)
    await page.screenshot({ path: test.info().outputPath(`${name}-${theme}.png`) })
  }
}

for (const size of [
  { width: 1400, height: 900 },
  { width: 960, height: 640 },
]) {
  test(`lines, projects, experiments and charts are renamed and deleted with "Annulla" at ${size.width}×${size.height}`, async ({
    page,
    profile,
  }) => {
    const { project } = await seed(profile)
    const app = await startServe(profile)
    try {
      await page.setViewportSize(size)
      await startLocally(page, app)
      await page.goto(`${app.origin}/#/progetti/${project}`)
      await expect(page.getByRole('heading', { name: 'Progetto Alfa' })).toBeVisible()
      await expect(count(page, 'pianificato')).toHaveText('2')

      // The line and the project are renamed; the project header follows the rename.
      await lineBlock(page, 'Linea provvisoria').hover()
      await menu(page, 'Azioni della linea Linea provvisoria', 'Rinomina')
      const rename = page.getByRole('dialog', { name: 'Rinomina linea di ricerca' })
      await rename.getByLabel('Nome linea di ricerca').fill('Ottica quantistica')
      await rename.getByRole('button', { name: 'Salva' }).click()
      await expect(lineBlock(page, 'Ottica quantistica')).toBeVisible()

      await menu(page, 'Azioni del progetto', 'Modifica progetto')
      const edit = page.getByRole('dialog', { name: 'Modifica progetto' })
      await edit.getByLabel('Nome progetto').fill('Progetto Beta')
      await edit.getByRole('button', { name: 'Salva' }).click()
      await expect(page.getByRole('heading', { name: 'Progetto Beta' })).toBeVisible()
      await expect(sidebar(page).getByRole('link', { name: 'Progetto Beta' })).toBeVisible()

      // The experiment: title and hypothesis edited in place, then a deletion taken back.
      await card(page, 'Esperimento uno').click()
      const panel = page.locator('.experiment-panel')
      await panel.getByRole('button', { name: /^Titolo: / }).click()
      await panel.getByLabel('Titolo', { exact: true }).fill('Esperimento primo')
      await panel.getByLabel('Titolo', { exact: true }).press('Enter')
      await expect(card(page, 'Esperimento primo')).toBeVisible()
      await panel.getByRole('button', { name: /^Ipotesi: / }).click()
      await panel.getByLabel('Ipotesi', { exact: true }).fill('La luce accelera la crescita')
      await panel.getByLabel('Ipotesi', { exact: true }).press('Enter')
      await expect(card(page, 'Esperimento primo').locator('.experiment-card__hypothesis')).toHaveText(
        'La luce accelera la crescita',
      )
      await expect(page.locator('.project-dashboard__label').first()).toHaveText('Esperimento primo')

      await panel.getByRole('button', { name: 'Elimina esperimento' }).click()
      const askExperiment = page.getByRole('dialog', { name: 'Elimina esperimento' })
      await expect(askExperiment).toContainText("Elimina l'esperimento insieme a 1 dataset e 1 grafico?")
      await askExperiment.getByRole('button', { name: 'Elimina', exact: true }).click()
      await expect(card(page, 'Esperimento primo')).toHaveCount(0)
      await expect(count(page, 'pianificato')).toHaveText('1')
      await undoBar(page, 'Esperimento eliminato').getByRole('button', { name: 'Annulla' }).click()
      await expect(card(page, 'Esperimento primo')).toBeVisible()
      await expect(count(page, 'pianificato')).toHaveText('2')

      // The chart on the dashboard: renamed, deleted, taken back.
      const thumbnails = page.locator('.recent-charts__item')
      await menu(page, 'Azioni del grafico Grafico vecchio', 'Rinomina')
      const chartDialog = page.getByRole('dialog', { name: 'Rinomina grafico' })
      await chartDialog.getByLabel('Nome del grafico').fill('Crescita per giorno')
      await chartDialog.getByRole('button', { name: 'Salva' }).click()
      await expect(thumbnails).toHaveAttribute('title', 'Crescita per giorno')
      await menu(page, 'Azioni del grafico Crescita per giorno', 'Elimina')
      await expect(thumbnails).toHaveCount(0)
      await undoBar(page, 'Grafico eliminato').getByRole('button', { name: 'Annulla' }).click()
      await expect(thumbnails).toHaveCount(1)
      await shoot(page, `project-${size.width}`)

      // Now for real: the chart and the second experiment; leaving the view sends both.
      await menu(page, 'Azioni del grafico Crescita per giorno', 'Elimina')
      await card(page, 'Esperimento due').click()
      await panel.getByRole('button', { name: 'Elimina esperimento' }).click()
      await askExperiment.getByRole('button', { name: 'Elimina', exact: true }).click()
      await sidebar(page).getByRole('link', { name: 'Progetto Gamma' }).click()
      await expect(page.getByRole('heading', { name: 'Progetto Gamma' })).toBeVisible()
      await sidebar(page).getByRole('link', { name: 'Progetto Beta' }).click()
      await expect(card(page, 'Esperimento primo')).toBeVisible()
      await expect(card(page, 'Esperimento due')).toHaveCount(0)
      await expect(count(page, 'pianificato')).toHaveText('1')
      await expect(page.locator('.recent-charts__item')).toHaveCount(0)

      // The project, from the sidebar: the question names its experiments; "Annulla" brings it
      // back; then the line, whose remaining project moves to the first line.
      const betaRow = sidebar(page).locator('.sidebar-line__project', { hasText: 'Progetto Beta' })
      await betaRow.hover()
      await menu(page, 'Azioni del progetto Progetto Beta', 'Elimina')
      const askProject = page.getByRole('dialog', { name: 'Elimina progetto' })
      await expect(askProject).toContainText('Elimina il progetto e il suo esperimento?')
      await askProject.getByRole('button', { name: 'Elimina', exact: true }).click()
      await expect(page).toHaveURL(/#\/progetti$/)
      await expect(betaRow).toHaveCount(0)
      await undoBar(page, 'Progetto eliminato').getByRole('button', { name: 'Annulla' }).click()
      await expect(betaRow).toBeVisible()
      await betaRow.hover()
      await menu(page, 'Azioni del progetto Progetto Beta', 'Elimina')
      await askProject.getByRole('button', { name: 'Elimina', exact: true }).click()
      await expect(betaRow).toHaveCount(0)

      await lineBlock(page, 'Ottica quantistica').hover()
      await menu(page, 'Azioni della linea Ottica quantistica', 'Elimina')
      const askLine = page.getByRole('dialog', { name: 'Elimina linea di ricerca' })
      await expect(askLine).toContainText('La linea contiene 1 progetto: scegli in quale linea spostarlo')
      await shoot(page, `line-question-${size.width}`)
      await askLine.getByRole('button', { name: 'Sposta ed elimina' }).click()
      await expect(lineBlock(page, 'Ottica quantistica')).toHaveCount(0)
      await expect(lineBlock(page, 'La mia linea di ricerca')).toContainText('Progetto Gamma')
      await undoBar(page, 'Linea di ricerca eliminata').getByRole('button', { name: 'Annulla' }).click()
      await expect(lineBlock(page, 'Ottica quantistica')).toContainText('Progetto Gamma')
      await lineBlock(page, 'Ottica quantistica').hover()
      await menu(page, 'Azioni della linea Ottica quantistica', 'Elimina')
      await askLine.getByRole('button', { name: 'Sposta ed elimina' }).click()

      // Sent once the six seconds pass, and read back from the store after a reload.
      await expect(page.locator('.kit-undo__bar')).toHaveCount(0, { timeout: 10_000 })
      await page.reload()
      await expect(lineBlock(page, 'La mia linea di ricerca')).toContainText('Progetto Gamma')
      await expect(sidebar(page)).not.toContainText('Ottica quantistica')
      await expect(sidebar(page)).not.toContainText('Progetto Beta')
    } finally {
      await stopGroup(app.process)
    }
  })
}
