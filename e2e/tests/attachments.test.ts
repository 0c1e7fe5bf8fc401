// Attachments and tags in the experiment panel, in a browser against `nembrel serve`: a file
// attached through the in-page dialog, an image previewed, a version added with a reason and
// opened (a download, in a browser), an experiment tagged and the board filtered by the tag.
import { readFileSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import type { Page } from '@playwright/test'
import { expect, startLocally, test } from '../support/fixtures'
import { nembrelCall, startServe, stopGroup } from '../support/nembrel'

// A 2x2 PNG, made here byte by byte (red, green, blue, white).
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAEklEQVR4nGP4z8DAAMIM/4EAAB/uBfsL2WiLAAAAAElFTkSuQmCC',
  'base64',
)

// The second version: the same image with bytes after its end, which image readers ignore,
// so its content spans several stored chunks.
function secondVersion(): Buffer {
  const tail = Buffer.alloc(2_500_000)
  for (let i = 0; i < tail.length; i++) tail[i] = (i * 131) ^ (i >> 9)
  return Buffer.concat([PNG, tail])
}

const card = (page: Page, title: string) => page.locator('.experiment-card', { hasText: title })

async function chooseInDialog(page: Page, name: string): Promise<void> {
  const dialog = page.getByRole('dialog')
  await dialog.getByRole('button', { name }).dblclick()
  await expect(dialog).toBeHidden()
}

test('a file is attached, previewed, given a version; an experiment is tagged and the board filtered', async ({ page, profile }) => {
  const lines = (await nembrelCall(profile, 'research_line_list')) as Array<{ id: string; name: string }>
  const project = (await nembrelCall(profile, 'project_create', {
    input: { name: 'Spettroscopia', researchLineId: lines[0]!.id },
  })) as { id: string }
  await nembrelCall(profile, 'experiment_create', { input: { projectId: project.id, title: 'Campione A' } })
  await nembrelCall(profile, 'experiment_create', { input: { projectId: project.id, title: 'Campione B' } })
  writeFileSync(path.join(profile.home, 'spettro.png'), PNG)
  const second = secondVersion()
  writeFileSync(path.join(profile.home, 'spettro-2.png'), second)

  const app = await startServe(profile)
  try {
    await startLocally(page, app)
    await page.locator('.sidebar').getByRole('link', { name: 'Spettroscopia' }).click()
    await card(page, 'Campione A').click()
    const panel = page.locator('.experiment-panel')
    const attachments = panel.getByLabel('Allegati')

    await attachments.getByRole('button', { name: 'Allega file…' }).click()
    await chooseInDialog(page, 'spettro.png')
    const item = attachments.getByTestId('attachment')
    await expect(item).toHaveCount(1)
    await expect(item).toContainText('spettro.png')
    await expect(item).toContainText('Versioni (1)')

    await item.getByRole('button', { name: 'spettro.png' }).click()
    const image = item.locator('img.attachments__image')
    await expect(image).toBeVisible()
    expect(await image.evaluate((img: HTMLImageElement) => img.naturalWidth)).toBe(2)

    await item.getByRole('button', { name: 'Nuova versione…' }).click()
    await item.getByLabel('Motivo della nuova versione').fill('ricalibrato')
    await item.getByRole('button', { name: 'Scegli il file…' }).click()
    await chooseInDialog(page, 'spettro-2.png')
    await expect(item).toContainText('spettro-2.png')
    await expect(item.getByRole('list', { name: 'Versioni' })).toContainText('ricalibrato')
    await expect(item.getByRole('button', { name: 'Versioni (2)' })).toBeVisible()

    // "Apri" in a browser: the newest version comes as a download, byte for byte.
    const download = page.waitForEvent('download')
    await item.getByRole('button', { name: 'Apri', exact: true }).click()
    const file = await download
    expect(file.suggestedFilename()).toBe('spettro-2.png')
    expect(readFileSync((await file.path())!).equals(second)).toBe(true)

    // Tags: chips under the title, then the board shows them and filters by one.
    const field = panel.getByLabel('Aggiungi tag')
    await field.fill('UV-vis')
    await field.press('Enter')
    await expect(panel.getByTestId('tag-chip')).toHaveText([/^UV-vis\s*×\s*$/])
    await expect(card(page, 'Campione A')).toContainText('UV-vis')
    await page.getByLabel('Filtra per tag').selectOption('UV-vis')
    await expect(card(page, 'Campione B')).toHaveCount(0)
    await expect(card(page, 'Campione A')).toBeVisible()

    // Stored, not only drawn.
    await page.reload()
    await card(page, 'Campione A').click()
    await expect(page.locator('.experiment-panel').getByTestId('attachment')).toContainText('Versioni (2)')
    await expect(page.locator('.experiment-panel').getByTestId('tag-chip')).toHaveCount(1)
  } finally {
    await stopGroup(app.process)
  }
})
