// Shared projects against the real collaboration server: the board of a server project, live
// updates made by another user through the server's HTTP API, the members dialog, and the
// upload of a local project into a server research line.
import type { ChildProcess } from 'node:child_process'
import { existsSync, mkdirSync, readFileSync } from 'node:fs'
import path from 'node:path'
import { freePort } from '../support/collaboration'
import { expect, startLocally, test } from '../support/fixtures'
import { nembrelCall, serverEntry, startGroup, startServe, stopGroup, type Profile } from '../support/nembrel'

interface Collab {
  url: string
  process: ChildProcess
  admin: { username: string; password: string }
}

async function startCollab(profile: Profile): Promise<Collab> {
  const port = await freePort()
  const dataDir = path.join(profile.root, 'collab')
  mkdirSync(dataDir)
  const child = startGroup(['node', serverEntry], {
    ...profile.env,
    NEMBREL_PORT: String(port),
    NEMBREL_DATA_DIR: dataDir,
    NEMBREL_LOG_LEVEL: 'warn',
  })
  child.stdout!.resume()
  child.stderr!.resume()
  const url = `http://127.0.0.1:${port}`
  for (let tries = 0; ; tries++) {
    try {
      // The administrator's credentials are written just after the server starts listening.
      if ((await fetch(`${url}/health`)).ok && existsSync(path.join(dataDir, 'admin-credentials.json'))) break
    } catch {
      // Not listening yet.
    }
    if (tries > 150) throw new Error('the collaboration server did not start')
    await new Promise((r) => setTimeout(r, 200))
  }
  const admin = JSON.parse(readFileSync(path.join(dataDir, 'admin-credentials.json'), 'utf8'))
  return { url, process: child, admin }
}

async function call<T>(url: string, token: string | null, method: string, route: string, body?: object): Promise<T> {
  const response = await fetch(`${url}${route}`, {
    method,
    headers: { 'content-type': 'application/json', ...(token ? { authorization: `Bearer ${token}` } : {}) },
    body: body === undefined ? undefined : JSON.stringify(body),
  })
  const text = await response.text()
  if (!response.ok) throw new Error(`${method} ${route}: ${response.status} ${text}`)
  return JSON.parse(text) as T
}

const signIn = async (url: string, username: string, password: string) =>
  (await call<{ token: string }>(url, null, 'POST', '/auth/login', { username, password })).token

async function connect(profile: Profile, collab: Collab): Promise<string> {
  const connection = (await nembrelCall(profile, 'connections_login', {
    input: { name: 'Laboratorio', url: collab.url, username: collab.admin.username, password: collab.admin.password },
  })) as { id: string }
  return connection.id
}

test('a server project updates live when another user works on it, and its members are managed', async ({ page, profile }) => {
  test.info().setTimeout(150_000)
  const collab = await startCollab(profile)
  try {
    const admin = await signIn(collab.url, collab.admin.username, collab.admin.password)
    const line = await call<{ id: string }>(collab.url, admin, 'POST', '/api/research-lines', { name: 'Linea condivisa' })
    const project = await call<{ id: string }>(collab.url, admin, 'POST', '/api/projects', {
      name: 'Progetto condiviso',
      description: 'Sul server',
      researchLineId: line.id,
    })
    const first = await call<{ id: string }>(collab.url, admin, 'POST', `/api/projects/${project.id}/experiments`, {
      title: 'Primo esperimento',
    })
    const colleague = (
      await call<{ token: string }>(collab.url, null, 'POST', '/auth/register', {
        username: 'g.verdi',
        password: 'password-di-giulia',
        displayName: 'Giulia Verdi',
      })
    ).token
    await call(collab.url, admin, 'POST', `/api/projects/${project.id}/members`, { username: 'g.verdi', role: 'ricercatore' })
    const connectionId = await connect(profile, collab)

    const app = await startServe(profile)
    try {
      await startLocally(page, app)
      await page.locator('.sidebar').getByRole('link', { name: 'Progetto condiviso' }).click()
      await expect(page).toHaveURL(new RegExp(`#/progetti/remoto/${connectionId}/${project.id}$`))
      await expect(page.getByRole('heading', { name: 'Progetto condiviso' })).toBeVisible()
      const planned = page.locator('.experiment-board__column[data-status="pianificato"]')
      await expect(planned.locator('.experiment-card')).toHaveCount(1)
      // The view subscribes once the board is loaded, and the desktop joins the project's room
      // a moment after that: a colleague's edit is repeated until its notice shows it has.
      await expect(async () => {
        await call(collab.url, colleague, 'PATCH', `/api/experiments/${first.id}`, { title: 'Primo esperimento' })
        await expect(page.locator('.remote-project__toast')).toHaveText('Un esperimento è stato aggiornato', { timeout: 1_000 })
      }).toPass({ timeout: 15_000 })

      await test.step('another user adds an experiment and a note: notice and content appear by themselves', async () => {
        const made = await call<{ id: string }>(collab.url, colleague, 'POST', `/api/projects/${project.id}/experiments`, {
          title: 'Esperimento di Giulia',
        })
        await expect(page.locator('.remote-project__toast')).toHaveText('Nuovo esperimento aggiunto da un collaboratore')
        await expect(planned.locator('.experiment-card', { hasText: 'Esperimento di Giulia' })).toBeVisible()

        await planned.locator('.experiment-card', { hasText: 'Esperimento di Giulia' }).click()
        const panel = page.locator('.experiment-panel')
        await expect(panel.getByText('Nessuna nota ancora.')).toBeVisible()
        await call(collab.url, colleague, 'POST', `/api/experiments/${made.id}/notes`, { body: 'Misura ripetuta due volte' })
        await expect(page.locator('.remote-project__toast')).toHaveText('Nuova nota aggiunta da un collaboratore')
        await expect(panel.locator('.project-note__body')).toHaveText('Misura ripetuta due volte')
        // Remote notes are read-only here.
        await expect(panel.getByRole('button', { name: 'Modifica' })).toHaveCount(0)
        await expect(page.locator('.remote-project__toast')).toBeHidden({ timeout: 8_000 })

        await panel.getByRole('button', { name: 'In corso' }).click()
        await expect(page.locator('.experiment-board__column[data-status="in_corso"] .experiment-card')).toHaveCount(1)
      })

      await test.step('members: a new user is added with a password, and a role changes at once', async () => {
        await page.getByRole('button', { name: 'Membri' }).click()
        const dialog = page.getByRole('dialog', { name: 'Membri del progetto' })
        await expect(dialog.getByText('Giulia Verdi')).toBeVisible()
        await dialog.getByLabel('Nome utente').fill('  l.bianchi ')
        await dialog.getByLabel('Password (solo se è un utente nuovo)').fill('password-di-luca')
        await dialog.getByLabel('Ruolo').selectOption('dottorando')
        await dialog.getByRole('button', { name: 'Aggiungi' }).click()
        await expect(dialog.getByText('l.bianchi')).toBeVisible()
        await expect(dialog.getByLabel('Nome utente')).toHaveValue('')
        await expect(dialog.getByLabel('Ruolo')).toHaveValue('dottorando')

        await dialog.getByLabel('Giulia Verdi').selectOption('osservatore')
        await expect
          .poll(async () => {
            const members = await call<Array<{ username: string; role: string }>>(
              collab.url, admin, 'GET', `/api/projects/${project.id}/members`)
            return members.map((m) => `${m.username}:${m.role}`).sort()
          })
          .toEqual(expect.arrayContaining(['g.verdi:osservatore', 'l.bianchi:dottorando']))
        await page.keyboard.press('Escape')
        await expect(dialog).toBeHidden()
      })

      for (const theme of ['light', 'dark']) {
        await page.evaluate((t) => document.documentElement.setAttribute('data-theme', t), theme)
        await page.waitForTimeout(500)
        await page.screenshot({ path: test.info().outputPath(`remote-${theme}.png`) })
      }
    } finally {
      await stopGroup(app.process)
    }
  } finally {
    await stopGroup(collab.process)
  }
})

test('a local project of 3 experiments and 5 notes is uploaded into the chosen server line', async ({ page, profile }) => {
  test.info().setTimeout(150_000)
  const collab = await startCollab(profile)
  try {
    const admin = await signIn(collab.url, collab.admin.username, collab.admin.password)
    await call(collab.url, admin, 'POST', '/api/research-lines', { name: 'Linea di arrivo' })
    await connect(profile, collab)

    const lines = (await nembrelCall(profile, 'research_line_list')) as Array<{ id: string }>
    const local = (await nembrelCall(profile, 'project_create', {
      input: { name: 'Da condividere', researchLineId: lines[0]!.id },
    })) as { id: string }
    const notesPer = [2, 2, 1]
    for (const [index, count] of notesPer.entries()) {
      const experiment = (await nembrelCall(profile, 'experiment_create', {
        input: { projectId: local.id, title: `Esperimento ${index + 1}` },
      })) as { id: string }
      for (let n = 0; n < count; n++)
        await nembrelCall(profile, 'note_create', { input: { experimentId: experiment.id, body: `Nota ${n + 1}` } })
    }

    const app = await startServe(profile)
    try {
      await startLocally(page, app)
      await page.goto(`${app.origin}/#/progetti/${local.id}`)
      await page.getByRole('button', { name: 'Promuovi a server condiviso' }).click()
      const dialog = page.getByRole('dialog', { name: 'Promuovi a server condiviso' })
      await expect(dialog.getByLabel('Server')).toHaveValue(/.+/)
      await expect(dialog.getByLabel('Linea di ricerca').locator('option:checked')).toHaveText('Linea di arrivo')
      await dialog.getByRole('button', { name: 'Avvia migrazione' }).click()
      await expect(dialog.getByRole('status')).toHaveText(
        'Caricati 3 esperimenti e 5 note. Dataset e visualizzazioni non sono ancora migrati automaticamente in questa versione.',
      )
      await expect(dialog).toBeVisible()
      await dialog.getByRole('button', { name: 'Chiudi' }).click()

      const serverLine = page.locator('.sidebar-line', { hasText: 'Linea di arrivo' })
      const link = serverLine.getByRole('link', { name: 'Da condividere' })
      await expect(link).toBeVisible()
      await link.click()
      await expect(page).toHaveURL(/#\/progetti\/remoto\//)
      await expect(page.locator('.experiment-card')).toHaveCount(3)
    } finally {
      await stopGroup(app.process)
    }
  } finally {
    await stopGroup(collab.process)
  }
})
