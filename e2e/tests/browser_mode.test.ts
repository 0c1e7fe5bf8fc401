// Browser mode's own parts, against `nembrel serve`: the in-page file chooser (a typed path,
// hidden files on request, image thumbnails, the last folder of each use), the workbench that
// reopens an experiment's folder, the printed address opened again in the same tab, and an
// address changed while the page is still starting.
import { mkdirSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import type { Page } from '@playwright/test'
import { expect, openApp, startLocally, test } from '../support/fixtures'
import { nembrelCall, startServe, stopGroup, type Profile } from '../support/nembrel'

// A 2x2 PNG (red, green, blue, white).
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAEklEQVR4nGP4z8DAAMIM/4EAAB/uBfsL2WiLAAAAAElFTkSuQmCC',
  'base64',
)

async function prepare(profile: Profile): Promise<{ projectId: string }> {
  const lines = (await nembrelCall(profile, 'research_line_list')) as Array<{ id: string }>
  const project = (await nembrelCall(profile, 'project_create', {
    input: { name: 'Fotometria', researchLineId: lines[0]!.id },
  })) as { id: string }
  await nembrelCall(profile, 'experiment_create', { input: { projectId: project.id, title: 'Lastre' } })
  const photos = path.join(profile.home, 'dati', 'lastre')
  mkdirSync(path.join(photos, '.cache'), { recursive: true })
  mkdirSync(path.join(photos, 'grezze'), { recursive: true })
  writeFileSync(path.join(photos, 'lastra.png'), PNG)
  writeFileSync(path.join(photos, '.bozza.txt'), 'nascosto\n')
  mkdirSync(path.join(profile.home, 'script'), { recursive: true })
  writeFileSync(path.join(profile.home, 'script', 'misura.py'), "print('ok')\n")
  return { projectId: project.id }
}

const chooser = (page: Page) => page.getByRole('dialog').filter({ has: page.getByLabel('Percorso') })

async function goTo(page: Page, folder: string): Promise<void> {
  const field = chooser(page).getByLabel('Percorso')
  await field.fill(folder)
  await field.press('Enter')
  await expect(field).toHaveValue(folder)
}

test('the file chooser takes a typed path, shows hidden files on request and thumbnails, and keeps each use\'s folder', async ({ page, profile }) => {
  const { projectId } = await prepare(profile)
  const photos = path.join(profile.home, 'dati', 'lastre')
  const app = await startServe(profile)
  try {
    await startLocally(page, app)
    await page.goto(`${app.origin}/#/progetti/${projectId}`)
    await page.locator('.experiment-card', { hasText: 'Lastre' }).click()
    const attachments = page.locator('.experiment-panel').getByLabel('Allegati')

    await attachments.getByRole('button', { name: 'Allega file…' }).click()
    await goTo(page, photos)
    const dialog = chooser(page)
    const entry = (name: string) => dialog.getByRole('button', { name, exact: true })
    await expect(entry('grezze')).toBeVisible()
    await expect(entry('.cache')).toHaveCount(0)
    await expect(entry('.bozza.txt')).toHaveCount(0)
    const thumb = entry('lastra.png').locator('img')
    await expect(thumb).toBeVisible()
    expect(await thumb.evaluate((img: HTMLImageElement) => img.naturalWidth)).toBe(2)
    await dialog.getByLabel('Mostra file nascosti').check()
    await expect(entry('.cache')).toBeVisible()
    await expect(entry('.bozza.txt')).toBeVisible()
    await entry('lastra.png').dblclick()
    await expect(dialog).toBeHidden()
    await expect(attachments.getByTestId('attachment')).toContainText('lastra.png')
    await expect(page.locator('.shell-notice--success')).toContainText('Allegato aggiunto')

    // The same use opens where it was answered last; the script folder is another use.
    await attachments.getByRole('button', { name: 'Allega file…' }).click()
    await expect(chooser(page).getByLabel('Percorso')).toHaveValue(photos)
    await chooser(page).getByRole('button', { name: 'Annulla' }).click()

    await page.getByRole('button', { name: 'Script collegati' }).click()
    const overlay = page.getByRole('dialog', { name: 'Script — Lastre' })
    await expect(overlay.locator('[data-editor-ready]')).toBeVisible()
    await overlay.getByRole('button', { name: 'Apri cartella…' }).click()
    await expect(chooser(page).getByLabel('Percorso')).toHaveValue(profile.home)
    await goTo(page, path.join(profile.home, 'script'))
    await chooser(page).getByRole('button', { name: 'Scegli questa cartella' }).click()
    await expect(overlay.getByRole('button', { name: /misura\.py/ })).toBeVisible()
    await overlay.getByRole('button', { name: 'Chiudi' }).first().click()
    await expect(overlay).toBeHidden()

    // The workbench opens again on the experiment's folder, without asking.
    await page.getByRole('button', { name: 'Script collegati' }).click()
    await expect(overlay.getByRole('button', { name: /misura\.py/ })).toBeVisible()
  } finally {
    await stopGroup(app.process)
  }
})

test('the printed address opened again in the same tab shows the workspace', async ({ page, profile }) => {
  const { projectId } = await prepare(profile)
  const app = await startServe(profile)
  try {
    await startLocally(page, app)
    await page.goto(`${app.origin}/#/progetti/${projectId}`)
    await expect(page.locator('.experiment-card', { hasText: 'Lastre' })).toBeVisible()
    await page.goto(app.url)
    await expect(page).toHaveURL(/#\/progetti$/)
    await expect(page.locator('.sidebar').getByRole('link', { name: 'Fotometria' })).toBeVisible()
  } finally {
    await stopGroup(app.process)
  }
})

test('an address changed while the page is still starting is where it lands', async ({ page, profile }) => {
  const { projectId } = await prepare(profile)
  const app = await startServe(profile)
  try {
    await startLocally(page, app)
    // The workspace's code is held back after the reload, so the first navigation is still
    // under way when the address changes.
    let release: () => void = () => {}
    const held = new Promise<void>((resolve) => (release = resolve))
    let asked: () => void = () => {}
    const requested = new Promise<void>((resolve) => (asked = resolve))
    await page.route(/\/assets\/WorkspaceShell-[^/]*\.js$/, async (route) => {
      asked()
      await held
      await route.continue()
    })
    const reloaded = page.reload()
    await requested
    await page.evaluate((id) => (window.location.hash = `#/progetti/${id}`), projectId)
    release()
    await reloaded
    await expect(page.locator('.experiment-card', { hasText: 'Lastre' })).toBeVisible()
    await expect(page).toHaveURL(new RegExp(`#/progetti/${projectId}$`))
  } finally {
    await stopGroup(app.process)
  }
})

test('the theme and the first-start choice are kept by the host, not by one browser', async ({ browser, page, profile }) => {
  await prepare(profile)
  const app = await startServe(profile)
  try {
    await startLocally(page, app)
    await page.getByRole('button', { name: 'Cambia tema' }).click()
    const theme = await page.locator('html').getAttribute('data-theme')
    expect(theme).toMatch(/^(light|dark)$/)

    // Another browser profile, with storage of its own, starts where the first left off.
    const other = await browser.newPage()
    await openApp(other, app)
    await expect(other).toHaveURL(/#\/progetti$/)
    await expect(other.locator('html')).toHaveAttribute('data-theme', theme!)
    await other.close()
  } finally {
    await stopGroup(app.process)
  }
})
