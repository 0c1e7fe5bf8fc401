// Setting up a collaboration server from the interface, then joining it: the wizard's folder is
// picked in the in-page dialog of browser mode, the real server bundle is started, and the
// credentials it shows are the ones the onboarding then connects with.
import { mkdirSync, readFileSync } from 'node:fs'
import path from 'node:path'
import { freePort } from '../support/collaboration'
import { expect, openApp, test } from '../support/fixtures'

test('the server wizard starts the real server, and the onboarding joins it with its credentials', async ({ page, profile, app }) => {
  test.info().setTimeout(120_000)
  mkdirSync(path.join(profile.home, 'laboratorio'))
  const port = await freePort()

  await test.step('wizard: folder from the in-page dialog, port, start, credentials', async () => {
    await openApp(page, app)
    await page.getByRole('link', { name: 'Sei il responsabile del laboratorio? Configura un nuovo server' }).click()
    await page.getByRole('button', { name: 'Scegli cartella…' }).click()
    const dialog = page.getByRole('dialog', { name: 'Cartella dei dati del server' })
    await expect(dialog.locator('.host-file-dialog__current')).toHaveValue(profile.home)
    await dialog.getByRole('button', { name: 'laboratorio' }).click()
    await expect(dialog.locator('.host-file-dialog__current')).toHaveValue(path.join(profile.home, 'laboratorio'))
    await dialog.getByRole('button', { name: 'Scegli questa cartella' }).click()
    await expect(dialog).toBeHidden()

    await expect(page.getByText(`Cartella: ${path.join(profile.home, 'laboratorio')}`)).toBeVisible()
    await page.getByRole('spinbutton').fill(String(port))
    await page.getByRole('button', { name: 'Avvia server' }).click()
    await expect(page.getByRole('heading', { name: 'Server attivo' })).toBeVisible({ timeout: 45_000 })
  })

  const credentials = page.locator('.server-wizard__credentials')
  const username = (await credentials.locator('div', { hasText: 'Utente:' }).innerText()).replace('Utente:', '').trim()
  const password = (await credentials.locator('div', { hasText: 'Password:' }).innerText()).replace('Password:', '').trim()
  expect(username).not.toBe('')
  expect(password).not.toBe('')
  await expect(credentials).toContainText(`Porta: ${port}`)

  await test.step('the credentials can be saved as a text file', async () => {
    const download = page.waitForEvent('download')
    await page.getByRole('button', { name: 'Esporta come testo' }).click()
    const file = await download
    expect(file.suggestedFilename()).toBe('nembrel-credenziali-server.txt')
    const text = readFileSync((await file.path())!, 'utf8')
    expect(text).toContain(username)
    expect(text).toContain(password)
  })

  await test.step('onboarding with those credentials connects and shows the server', async () => {
    await page.getByRole('button', { name: 'Fatto' }).click()
    // Onboarding is not done yet, so the workspace guard sends the user back to it.
    await expect(page).toHaveURL(/#\/onboarding$/)
    await page.getByRole('button', { name: 'Connettiti a un server' }).click()
    await page.getByLabel('Indirizzo del server').fill(`127.0.0.1:${port}`)
    await page.getByLabel('Nome utente').fill(username)
    await page.getByLabel("Password o token d'accesso").fill(password)
    await page.getByRole('button', { name: 'Connetti', exact: true }).click()
    await expect(page).toHaveURL(/#\/progetti$/)
    await expect(page.locator('.sidebar-section__label', { hasText: `127.0.0.1:${port}` })).toBeVisible()
  })
})
