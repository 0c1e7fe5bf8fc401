// Every dialog driven from the keyboard alone, at the usual window size and at the smallest:
// the cursor starts in the first field, Tab stays inside, Escape closes the innermost layer,
// Enter confirms (the dataset reason prompt too), the "+" buttons say what they add, and a new
// project opens as soon as it is created.
import type { Page } from '@playwright/test'
import { expect, startLocally, test } from '../support/fixtures'

async function shoot(page: Page, name: string): Promise<void> {
  for (const theme of ['light', 'dark']) {
    await page.evaluate((t) => document.documentElement.setAttribute('data-theme', t), theme)
    await page.waitForTimeout(500)
    await page.screenshot({ path: test.info().outputPath(`${name}-${theme}.png`) })
  }
}

const insideDialog = (page: Page) => page.evaluate(() => document.activeElement?.closest('[role="dialog"]') !== null)

const csv = (rows: number) => ['campione,profondità', ...Array.from({ length: rows }, (_, i) => `c${i},${i * 5}`)].join('\n')

for (const size of [
  { width: 1400, height: 900 },
  { width: 960, height: 640 },
]) {
  test(`the dialogs work from the keyboard at ${size.width}×${size.height}`, async ({ page, app }) => {
    test.setTimeout(300_000)
    await page.setViewportSize(size)
    await startLocally(page, app)
    const sidebar = page.locator('.sidebar')
    for (const add of await sidebar.locator('.sidebar-add').all())
      expect(await add.getAttribute('title')).toBe(await add.getAttribute('aria-label'))

    // A new project: first field focused, Tab wraps both ways, Escape gives focus back to "+".
    const add = sidebar.locator('.sidebar-line', { hasText: 'La mia linea di ricerca' }).getByRole('button', { name: 'Nuovo progetto' })
    await expect(add).toHaveAttribute('title', 'Nuovo progetto')
    await add.click()
    const projectDialog = page.getByRole('dialog', { name: 'Nuovo progetto' })
    const name = projectDialog.getByLabel('Nome progetto')
    await expect(name).toBeFocused()
    await page.keyboard.press('Shift+Tab')
    await expect(projectDialog.getByRole('button', { name: 'Crea progetto' })).toBeFocused()
    for (let i = 0; i < 6; i++) {
      await page.keyboard.press('Tab')
      expect(await insideDialog(page)).toBe(true)
    }
    await expect(projectDialog.getByLabel('Descrizione (facoltativo)')).toBeFocused()
    await shoot(page, `${size.width}-new-project`)
    await page.keyboard.press('Escape')
    await expect(projectDialog).toBeHidden()
    await expect(add).toBeFocused()

    // Enter on "+" opens it again; Enter in the field creates the project, which opens.
    await page.keyboard.press('Enter')
    await expect(name).toBeFocused()
    await page.keyboard.type('Suoli alpini')
    await page.keyboard.press('Enter')
    await expect(projectDialog).toBeHidden()
    await expect(page.getByRole('heading', { name: 'Suoli alpini' })).toBeVisible()
    await expect(page).toHaveURL(/#\/progetti\/[^/]+$/)

    // A new experiment from the keyboard.
    await page.getByRole('button', { name: 'Nuovo esperimento' }).click()
    const experimentDialog = page.getByRole('dialog', { name: 'Nuovo esperimento' })
    await expect(experimentDialog.getByLabel('Titolo')).toBeFocused()
    await page.keyboard.type('Carotaggio')
    await page.keyboard.press('Tab')
    await page.keyboard.type('Più carbonio in quota')
    await page.keyboard.press('Enter')
    await expect(experimentDialog).toBeHidden()
    const card = page.locator('.experiment-card', { hasText: 'Carotaggio' })
    await card.click()
    const panel = page.locator('.experiment-panel')

    // The reason prompt of a new dataset version: focused, confirmed with Enter.
    const datasets = panel.locator('.datasets')
    await datasets.getByTestId('dataset-upload').setInputFiles({ name: 'carote.csv', mimeType: 'text/csv', buffer: Buffer.from(csv(3)) })
    const chip = datasets.getByTestId('dataset-chip').filter({ hasText: 'carote' })
    await expect(chip).toContainText('3 righe')
    await datasets.getByTestId('dataset-reupload').setInputFiles({ name: 'carote.csv', mimeType: 'text/csv', buffer: Buffer.from(csv(4)) })
    const reason = page.getByRole('dialog', { name: 'Nuova versione' })
    await expect(reason.getByLabel('Perché stai ricaricando questo dataset? (facoltativo)')).toBeFocused()
    await shoot(page, `${size.width}-reason`)
    await page.keyboard.type('aggiunta la carota 4')
    await page.keyboard.press('Enter')
    await expect(reason).toBeHidden()
    await expect(chip).toContainText('4 righe')

    // A note added and edited with Ctrl+Enter; its history closes on Escape and the panel stays.
    const composer = panel.getByLabel('Nuova nota')
    await composer.fill('strato organico sottile')
    await composer.press('Control+Enter')
    const note = panel.locator('.project-note').first()
    await expect(note.locator('.project-note__body')).toHaveText('strato organico sottile')
    await note.getByRole('button', { name: 'Modifica' }).click()
    await note.getByLabel('Testo della nota').fill('strato organico spesso')
    await note.getByLabel('Testo della nota').press('Control+Enter')
    await expect(note.locator('.project-note__body')).toHaveText('strato organico spesso')
    await note.getByRole('button', { name: 'Cronologia' }).click()
    const history = page.getByRole('dialog', { name: 'Cronologia' })
    await expect(history.getByRole('button', { name: 'Chiudi' })).toBeFocused()
    await shoot(page, `${size.width}-history`)
    await page.keyboard.press('Escape')
    await expect(history).toBeHidden()
    await expect(panel).toBeVisible()
    await page.keyboard.press('Escape')
    await expect(panel).toBeHidden()

    // The backup import: its first field is a list; Enter there confirms and the file chooser
    // takes its place; Escape closes that too.
    await sidebar.getByRole('button', { name: 'Importa backup (.nembrel)' }).click()
    const importDialog = page.getByRole('dialog', { name: 'Importa backup' })
    await expect(importDialog.getByLabel('Linea di ricerca')).toBeFocused()
    await page.keyboard.press('Enter')
    await expect(importDialog).toBeHidden()
    const chooser = page.getByRole('dialog')
    await expect(chooser).toHaveCount(1)
    await page.keyboard.press('Escape')
    await expect(chooser).toHaveCount(0)
  })
}
