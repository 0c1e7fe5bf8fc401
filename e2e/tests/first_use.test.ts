// The first minutes of a new user: an imported backup stays reachable, a refused sign-in says
// why, an unreachable server is told apart from an empty one, and the server wizard can be left.
// Everything runs against the real `nembrel serve` and, where a server is needed, the real
// collaboration server bundle on 127.0.0.1.
import { readFileSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { expect, openApp, startLocally, test } from '../support/fixtures'
import { nembrelCall, profileProcesses, startServe, stopGroup } from '../support/nembrel'
import { startCollaborationServer } from '../support/collaboration'

test('a backup imported into a chosen line is found under that line after navigating away', async ({ page, profile }) => {
  // One process holds the store at a time: the line is made before the browser mode starts.
  await nembrelCall(profile, 'research_line_create', { input: { name: 'Ecologia dei suoli' } })
  const backup = {
    backupVersion: 1,
    project: { name: 'Prati alpini', description: 'Carbonio e azoto' },
    experiments: [{ id: 'e', title: 'Campionamento', status: 'pianificato', created_at: 't', updated_at: 't' }],
  }
  writeFileSync(path.join(profile.home, 'prati.nembrel'), JSON.stringify(backup))

  const app = await startServe(profile)
  try {
    await startLocally(page, app)
    const sidebar = page.locator('.sidebar')
    await sidebar.getByRole('button', { name: 'Importa backup (.nembrel)' }).click()

    const picker = page.getByRole('dialog', { name: 'Importa backup' })
    const lineField = picker.getByLabel('Linea di ricerca')
    // The first line listed (the newest) is preselected; the user chooses another.
    await expect(lineField.locator('option:checked')).toHaveText('Ecologia dei suoli')
    await lineField.selectOption({ label: 'La mia linea di ricerca' })
    await picker.getByRole('button', { name: 'Scegli file…' }).click()
    await expect(picker).toBeHidden()

    const files = page.getByRole('dialog', { name: 'Apri file' })
    await files.getByRole('button', { name: 'prati.nembrel' }).click()
    await files.getByRole('button', { name: 'Apri', exact: true }).click()
    await expect(files).toBeHidden()
    await expect(page).toHaveURL(/#\/progetti\/[0-9a-f-]{36}$/)
    const opened = new URL(page.url()).hash

    // Away from the project, and a reload that reads the sidebar back from the store.
    await page.goto(`${app.origin}/index.html#/progetti`)
    await page.reload()
    const line = sidebar.locator('.sidebar-line', { hasText: 'La mia linea di ricerca' })
    const link = line.getByRole('link', { name: 'Prati alpini (importato)' })
    await expect(link).toBeVisible()
    await expect(sidebar.locator('.sidebar-line', { hasText: 'Senza linea' })).toHaveCount(0)
    await link.click()
    await expect(page).toHaveURL((url) => url.hash === opened)
  } finally {
    await stopGroup(app.process)
  }
})

test('a wrong password names the reason the server gives', async ({ page, profile, app }) => {
  const server = await startCollaborationServer(profile)
  try {
    const admin = JSON.parse(readFileSync(path.join(server.dataDir, 'admin-credentials.json'), 'utf8')) as {
      username: string
    }
    await openApp(page, app)
    await page.getByRole('button', { name: 'Connettiti a un server' }).click()
    await page.getByLabel('Indirizzo del server').fill(`127.0.0.1:${server.port}`)
    await page.getByLabel('Nome utente').fill(admin.username)
    await page.getByLabel("Password o token d'accesso").fill('non-è-questa')
    await page.getByRole('button', { name: 'Connetti', exact: true }).click()
    await expect(page.getByRole('heading', { name: 'Connessione non riuscita' })).toBeVisible()
    await expect(page.locator('.onboarding__lead')).toHaveText('Credenziali non valide')

    // "Riprova" goes back to the form with what was typed.
    await page.getByRole('button', { name: 'Riprova' }).click()
    await expect(page.getByLabel('Nome utente')).toHaveValue(admin.username)
  } finally {
    await server.stop()
  }
})

test('a stopped server reads "Server non raggiungibile" and comes back with "Riprova"', async ({ page, profile, app }) => {
  test.info().setTimeout(120_000)
  let server = await startCollaborationServer(profile)
  try {
    await openApp(page, app)
    await page.getByRole('button', { name: 'Connettiti a un server' }).click()
    await page.getByRole('button', { name: 'Sono nuovo, registrami' }).click()
    await page.getByLabel('Indirizzo del server').fill(`127.0.0.1:${server.port}`)
    await page.getByLabel('Nome utente').fill('g.verdi')
    await page.getByLabel('Scegli una password').fill('una-password-lunga')
    await page.getByRole('button', { name: 'Registrati e connetti' }).click()
    await expect(page).toHaveURL(/#\/progetti$/)

    const section = page.locator('.sidebar-section', { hasText: `127.0.0.1:${server.port}` })
    const addLine = section.getByRole('button', { name: 'Nuova linea di ricerca' })
    await addLine.click()
    const dialog = page.getByRole('dialog', { name: 'Nuova linea di ricerca (server)' })
    await dialog.getByLabel('Nome linea di ricerca').fill('Genomica delle piante')
    await dialog.getByRole('button', { name: 'Crea linea di ricerca' }).click()
    await expect(section).toContainText('Genomica delle piante')

    await server.stop()
    await page.reload()
    await expect(section).toContainText('Server non raggiungibile')
    await expect(section).not.toContainText('Nessuna linea di ricerca su questo server.')
    await expect(section).not.toContainText('Genomica delle piante')
    await expect(addLine).toBeDisabled()

    // Still down: trying again changes nothing.
    await section.getByRole('button', { name: 'Riprova' }).click()
    await expect(section).toContainText('Server non raggiungibile')
    await expect(section.getByRole('button', { name: 'Riprova' })).toBeEnabled()

    server = await startCollaborationServer(profile, { port: server.port, dataDir: server.dataDir })
    await section.getByRole('button', { name: 'Riprova' }).click()
    await expect(section).toContainText('Genomica delle piante')
    await expect(section).not.toContainText('Server non raggiungibile')
    await expect(addLine).toBeEnabled()
  } finally {
    await server.stop()
  }
})

test('"Indietro" leaves the server wizard for the onboarding from every step before a start', async ({ page, profile, app }) => {
  await openApp(page, app)
  const openWizard = () =>
    page.getByRole('link', { name: 'Sei il responsabile del laboratorio? Configura un nuovo server' }).click()
  const onboarding = page.getByRole('heading', { name: 'Da dove vuoi iniziare?' })

  await openWizard()
  await expect(page).toHaveURL(/#\/server-setup$/)
  await page.getByRole('button', { name: 'Indietro' }).click()
  await expect(page).toHaveURL(/#\/onboarding$/)
  await expect(onboarding).toBeVisible()

  // From the port step, after a folder was chosen: back too, and nothing was started.
  await openWizard()
  await page.getByRole('button', { name: 'Scegli cartella…' }).click()
  const folders = page.getByRole('dialog', { name: 'Cartella dei dati del server' })
  await folders.getByRole('button', { name: 'Scegli questa cartella' }).click()
  await expect(page.getByText(`Cartella: ${profile.home}`)).toBeVisible()
  await page.getByRole('button', { name: 'Indietro' }).click()
  await expect(onboarding).toBeVisible()
  expect(profileProcesses(profile, 'node')).toEqual([])

  // Opened by its address once onboarding is done, it leads back to the workspace.
  await page.getByRole('button', { name: 'Inizia in locale' }).click()
  await page.goto(`${app.origin}/index.html#/server-setup`)
  await page.getByRole('button', { name: 'Indietro' }).click()
  await expect(page).toHaveURL(/#\/progetti$/)
})
