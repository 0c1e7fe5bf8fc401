// The first-use views as a user sees them, in both themes, at the window's smallest size
// (960×640) and at its default size (1280×800): the sidebar with a local project open and hovered,
// a server section that cannot be reached, the import's line picker, the in-page file dialog, the
// invite dialog, the onboarding's registration form and the wizard's summary. The pictures are
// written to the test's output folder to be looked at; the assertions check the layout promises
// the pictures are taken for (one row of buttons, nothing cut off, icons drawn).
import { mkdirSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import type { Locator, Page } from '@playwright/test'
import { startCollaborationServer } from '../support/collaboration'
import { expect, openApp, test } from '../support/fixtures'

const SIZES = [
  { width: 960, height: 640 },
  { width: 1280, height: 800 },
]

async function shot(page: Page, name: string): Promise<void> {
  const size = page.viewportSize()!
  await page.screenshot({ path: test.info().outputPath(`${name}-${size.width}x${size.height}.png`) })
}

/** The rows a set of elements is laid out on, by their top edges. */
async function rows(items: Locator): Promise<number> {
  const tops = new Set<number>()
  for (const box of await items.evaluateAll((els) => els.map((e) => Math.round(e.getBoundingClientRect().top)))) {
    tops.add(box)
  }
  return tops.size
}

for (const theme of ['light', 'dark'] as const) {
  test(`first-use views in the ${theme} theme`, async ({ page, profile, app }) => {
    test.info().setTimeout(180_000)
    await page.addInitScript((t) => localStorage.setItem('nembrel-theme', t), theme)
    await page.setViewportSize(SIZES[0]!)
    const server = await startCollaborationServer(profile)
    mkdirSync(path.join(profile.home, 'Documenti'))
    writeFileSync(path.join(profile.home, 'prati.nembrel'), JSON.stringify({ project: { name: 'Prati alpini' } }))
    writeFileSync(path.join(profile.home, 'note.txt'), 'non un backup')

    await test.step('onboarding: the registration form, its switch on one line each', async () => {
      await openApp(page, app)
      await page.getByRole('button', { name: 'Connettiti a un server' }).click()
      await page.getByRole('button', { name: 'Sono nuovo, registrami' }).click()
      const switchButtons = page.locator('.onboarding__switch button')
      for (const size of SIZES) {
        await page.setViewportSize(size)
        for (const button of await switchButtons.all()) {
          // One line of 13 px text: no wrapped label.
          expect((await button.boundingBox())!.height).toBeLessThan(36)
        }
        await shot(page, `${theme}-onboarding-register`)
      }
      await page.setViewportSize(SIZES[0]!)
      await page.getByLabel('Indirizzo del server').fill(`127.0.0.1:${server.port}`)
      await page.getByLabel('Nome utente').fill('m.rossi')
      await page.getByLabel('Scegli una password').fill('una-password-lunga')
      await page.getByRole('button', { name: 'Registrati e connetti' }).click()
      await expect(page).toHaveURL(/#\/progetti$/)
    })

    const sidebar = page.locator('.sidebar')
    const section = sidebar.locator('.sidebar-section', { hasText: `127.0.0.1:${server.port}` })

    await test.step('the invite dialog shows its password hint whole', async () => {
      await section.getByRole('button', { name: 'Nuova linea di ricerca' }).click()
      const lineDialog = page.getByRole('dialog', { name: 'Nuova linea di ricerca (server)' })
      await lineDialog.getByLabel('Nome linea di ricerca').fill('Genomica delle piante')
      await lineDialog.getByRole('button', { name: 'Crea linea di ricerca' }).click()
      await section.getByRole('button', { name: 'Invita membro' }).click()
      const invite = page.getByRole('dialog', { name: 'Invita alla linea di ricerca' })
      const password = invite.getByLabel('Password (solo se nuovo utente)')
      const fits = await password.evaluate((el) => {
        const input = el as HTMLInputElement
        const style = getComputedStyle(input)
        const canvas = document.createElement('canvas').getContext('2d')!
        canvas.font = `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`
        const room = input.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight)
        return canvas.measureText(input.placeholder).width <= room
      })
      expect(fits).toBe(true)
      // The invite sign is drawn, not a character that may lack a glyph.
      await expect(section.getByRole('button', { name: 'Invita membro' }).locator('svg')).toHaveCount(1)
      await shot(page, `${theme}-invite`)
      await invite.getByRole('button', { name: 'Annulla' }).click()
    })

    await test.step('the import picker and the file dialog', async () => {
      await sidebar.getByRole('button', { name: 'Importa backup (.nembrel)' }).click()
      const picker = page.getByRole('dialog', { name: 'Importa backup' })
      await expect(picker.getByLabel('Linea di ricerca')).toHaveValue(/.+/)
      await shot(page, `${theme}-import-line`)
      await picker.getByRole('button', { name: 'Scegli file…' }).click()
      const files = page.getByRole('dialog', { name: 'Apri file' })
      await expect(files.getByRole('button', { name: 'prati.nembrel' })).toBeVisible()
      // Folders and files carry different drawn signs.
      await expect(files.getByRole('button', { name: 'Documenti' }).locator('.host-file-dialog__icon--dir')).toHaveCount(1)
      await expect(files.getByRole('button', { name: 'prati.nembrel' }).locator('.host-file-dialog__icon--file')).toHaveCount(1)
      await files.getByRole('button', { name: 'prati.nembrel' }).click()
      await shot(page, `${theme}-file-dialog`)
      await files.getByRole('button', { name: 'Apri', exact: true }).click()
      await expect(page).toHaveURL(/#\/progetti\/[0-9a-f-]{36}$/)
    })

    await test.step('the open project keeps its accent while hovered', async () => {
      // Without transitions the colour read after hovering is the one the hover settles on.
      await page.addStyleTag({ content: '*, *::before, *::after { transition: none !important; }' })
      const open = sidebar.locator('.sidebar-link--open')
      const before = await open.evaluate((el) => getComputedStyle(el).color)
      await open.hover()
      expect(await open.evaluate((el) => getComputedStyle(el).color)).toBe(before)
      for (const size of SIZES) {
        await page.setViewportSize(size)
        await shot(page, `${theme}-sidebar`)
      }
      await page.setViewportSize(SIZES[0]!)
    })

    await test.step('a stopped server reads as unreachable', async () => {
      await server.stop()
      await page.reload()
      await expect(section).toContainText('Server non raggiungibile')
      await shot(page, `${theme}-sidebar-unreachable`)
    })

    await test.step('the wizard summary keeps its three actions on one row', async () => {
      await page.goto(`${app.origin}/index.html#/server-setup`)
      await page.getByRole('button', { name: 'Scegli cartella…' }).click()
      const folders = page.getByRole('dialog', { name: 'Cartella dei dati del server' })
      await folders.getByRole('button', { name: 'Documenti' }).click()
      await folders.getByRole('button', { name: 'Scegli questa cartella' }).click()
      await shot(page, `${theme}-wizard-port`)
      await page.getByRole('spinbutton').fill(String(server.port))
      await page.getByRole('button', { name: 'Avvia server' }).click()
      await expect(page.getByRole('heading', { name: 'Server attivo' })).toBeVisible({ timeout: 45_000 })
      for (const size of SIZES) {
        await page.setViewportSize(size)
        expect(await rows(page.locator('.server-wizard__actions .kit-button'))).toBe(1)
        await shot(page, `${theme}-wizard-summary`)
      }
    })
  })
}
