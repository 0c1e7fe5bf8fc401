// The script workbench against `nembrel serve`: a folder opened through the in-page dialog,
// scripts edited, saved and run with the interpreters found on this machine, their output read
// while they run and after, a run stopped, and the question asked before unsaved changes go.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import type { Page } from '@playwright/test'
import { expect, startLocally, test } from '../support/fixtures'
import { nembrelCall, startServe, stopGroup, type Profile, type Served } from '../support/nembrel'

const SCRIPTS: Record<string, string> = {
  'saluto.py': "print('versione su disco')\n",
  'conta.py': 'import time\nfor i in range(25):\n    print("riga", i, flush=True)\n    time.sleep(0.1)\n',
  'dorme.sh': 'echo inizio\nsleep 600\n',
  'modello.R': 'x <- c(1, 2, 3)\nprint(mean(x))\n',
  'sub/profondo/ultimo.py': "print('in fondo')\n",
}

/** A project with one experiment made before the browser mode starts, and a folder of scripts. */
async function prepare(profile: Profile): Promise<{ projectId: string; folder: string }> {
  const lines = (await nembrelCall(profile, 'research_line_list')) as Array<{ id: string }>
  const project = (await nembrelCall(profile, 'project_create', {
    input: { name: 'Analisi', researchLineId: lines[0]!.id },
  })) as { id: string }
  await nembrelCall(profile, 'experiment_create', { input: { projectId: project.id, title: 'Curve di crescita' } })
  const folder = path.join(profile.home, 'analisi')
  for (const [name, text] of Object.entries(SCRIPTS)) {
    mkdirSync(path.dirname(path.join(folder, name)), { recursive: true })
    writeFileSync(path.join(folder, name), text)
  }
  return { projectId: project.id, folder }
}

/** Opens the experiment's scripts and the folder "analisi" through the in-page dialog. */
async function openWorkbench(page: Page, app: Served, projectId: string): Promise<void> {
  await startLocally(page, app)
  await page.goto(`${app.origin}/#/progetti/${projectId}`)
  await page.getByRole('button', { name: 'Curve di crescita' }).click()
  await page.getByRole('button', { name: 'Script collegati' }).click()
  const overlay = page.getByRole('dialog', { name: 'Script — Curve di crescita' })
  await expect(overlay.locator('[data-editor-ready]')).toBeVisible()
  await expect(overlay.getByText('Nessuna cartella aperta.')).toBeVisible()
  await overlay.getByRole('button', { name: 'Apri cartella…' }).click()
  const dialog = page.getByRole('dialog', { name: 'Scegli una cartella' })
  await dialog.getByRole('button', { name: 'analisi' }).click()
  await dialog.getByRole('button', { name: 'Scegli questa cartella' }).click()
  await expect(dialog).toBeHidden()
}

const overlayOf = (page: Page) => page.getByRole('dialog', { name: /^Script — / })
const treeNode = (page: Page, name: string) => overlayOf(page).locator('.cr-tree__node', { hasText: name })
const logPanel = (page: Page) => overlayOf(page).getByRole('complementary', { name: 'Log esecuzione' })

async function replaceText(page: Page, text: string): Promise<void> {
  await overlayOf(page).locator('.cm-content').click()
  await page.keyboard.press('Control+A')
  await page.keyboard.insertText(text)
}

test.describe('script workbench', () => {
  let served: Served | null = null
  test.afterEach(async () => {
    if (served) await stopGroup(served.process)
    served = null
  })

  test('edit a Python script, run it with python3 and read its log', async ({ page, profile }, testInfo) => {
    const { projectId, folder } = await prepare(profile)
    served = await startServe(profile)
    await openWorkbench(page, served, projectId)
    const overlay = overlayOf(page)

    // Folders expand on a click, so a file two levels down can be reached.
    await treeNode(page, 'sub').click()
    await treeNode(page, 'profondo').click()
    await expect(treeNode(page, 'ultimo.py')).toBeVisible()
    await treeNode(page, 'sub').click()
    await expect(treeNode(page, 'ultimo.py')).toBeHidden()

    await treeNode(page, 'saluto.py').click()
    await expect(overlay.locator('.code-runner__file')).toHaveText('saluto.py')
    await expect(overlay.locator('.code-runner__editor')).toHaveAttribute('data-language', 'python')
    await expect(overlay.locator('.cm-content')).toContainText('versione su disco')
    await expect(overlay.getByLabel('Interprete')).toHaveValue(/python3$/)

    await replaceText(page, "import sys\nprint('ciao dal test')\nprint('sul canale errori', file=sys.stderr)\n")
    await expect(overlay.locator('.code-runner__file')).toHaveText('saluto.py •')
    await overlay.getByRole('button', { name: 'Esegui' }).click()

    const run = overlay.locator('.code-runner__run').first()
    await expect(run).toHaveAttribute('data-status', 'completato')
    await expect(overlay.getByRole('button', { name: 'Esegui' })).toBeEnabled()
    await expect(overlay.locator('.code-runner__file')).toHaveText('saluto.py')
    expect(readFileSync(path.join(folder, 'saluto.py'), 'utf8')).toContain('ciao dal test')
    await expect(run).toContainText(/saluto\.py.*· \d+,\d s/s)

    await run.click()
    await expect(logPanel(page).locator('pre')).toContainText('ciao dal test\nsul canale errori\n')
    await expect(logPanel(page)).toContainText('codice di uscita 0')

    for (const theme of ['dark', 'light'] as const) {
      await page.evaluate((t) => document.documentElement.setAttribute('data-theme', t), theme)
      await page.screenshot({ path: testInfo.outputPath(`code-runner-${theme}.png`) })
    }
  })

  test('output shows while the script runs, and Ctrl+Enter runs', async ({ page, profile }, testInfo) => {
    const { projectId } = await prepare(profile)
    served = await startServe(profile)
    await openWorkbench(page, served, projectId)
    const overlay = overlayOf(page)

    await treeNode(page, 'conta.py').click()
    await expect(overlay.locator('.cm-content')).toContainText('range(25)')
    await overlay.locator('.cm-content').click()
    await page.keyboard.press('Control+Enter')
    await expect(overlay.getByRole('button', { name: 'In esecuzione…' })).toBeDisabled()
    // Lines are in the panel while the run is still going.
    await expect(logPanel(page).locator('pre')).toContainText('riga 3\n')
    await expect(overlay.locator('.code-runner__run').first()).toHaveAttribute('data-status', 'in_corso')
    await page.screenshot({ path: testInfo.outputPath('code-runner-live.png') })
    await expect(overlay.locator('.code-runner__run').first()).toHaveAttribute('data-status', 'completato')
    await expect(overlay.getByRole('button', { name: 'Esegui' })).toBeEnabled()
    await expect(logPanel(page).locator('pre')).toContainText('riga 24\n')
  })

  test('a script that sleeps for ever is stopped with "Interrompi"', async ({ page, profile }) => {
    const { projectId } = await prepare(profile)
    served = await startServe(profile)
    await openWorkbench(page, served, projectId)
    const overlay = overlayOf(page)

    await treeNode(page, 'dorme.sh').click()
    await expect(overlay.locator('.code-runner__editor')).toHaveAttribute('data-language', 'shell')
    await overlay.getByLabel('Interprete').selectOption({ label: 'bash' })
    await overlay.getByRole('button', { name: 'Esegui' }).click()
    await expect(logPanel(page).locator('pre')).toContainText('inizio')
    await overlay.getByRole('button', { name: 'Interrompi' }).click()
    await expect(overlay.locator('.code-runner__run').first()).toHaveAttribute('data-status', 'errore')
    await expect(overlay.getByRole('button', { name: 'Interrompi' })).toBeHidden()
    await expect(overlay.getByRole('button', { name: 'Esegui' })).toBeEnabled()
    // The log's last line says it in words, not as the signal the stop sent.
    await expect(logPanel(page).locator('pre')).toContainText(/# esito: interrotto dall'utente\s*$/)
  })

  test('an R file opens with R highlighting; unsaved changes are asked about', async ({ page, profile }) => {
    const { projectId, folder } = await prepare(profile)
    served = await startServe(profile)
    await openWorkbench(page, served, projectId)
    const overlay = overlayOf(page)

    await treeNode(page, 'modello.R').click()
    await expect(overlay.locator('.code-runner__editor')).toHaveAttribute('data-language', 'r')
    // Highlighted: the keyword-like tokens are wrapped in styled spans.
    await expect(overlay.locator('.cm-line span').first()).toBeVisible()

    await replaceText(page, 'y <- 42\n')
    await treeNode(page, 'saluto.py').click()
    const question = overlay.getByRole('alertdialog')
    await expect(question).toContainText('Salvare le modifiche a modello.R?')
    await question.getByRole('button', { name: 'Annulla' }).click()
    await expect(overlay.locator('.code-runner__file')).toHaveText('modello.R •')

    await treeNode(page, 'saluto.py').click()
    await question.getByRole('button', { name: 'Non salvare' }).click()
    await expect(overlay.locator('.code-runner__file')).toHaveText('saluto.py')
    expect(readFileSync(path.join(folder, 'modello.R'), 'utf8')).toBe(SCRIPTS['modello.R'])

    await replaceText(page, "print('salvato chiudendo')\n")
    await overlay.getByRole('button', { name: 'Chiudi' }).first().click()
    await question.getByRole('button', { name: 'Salva', exact: true }).click()
    await expect(overlay).toBeHidden()
    expect(readFileSync(path.join(folder, 'saluto.py'), 'utf8')).toBe("print('salvato chiudendo')\n")
  })
})
