// The local project view in a browser against `nembrel serve`: the board, the panel, notes with
// their history and undo, and the panel closing when another project opens.
import type { Page } from '@playwright/test'
import { expect, startLocally, test } from '../support/fixtures'
import { nembrelCall, startServe, stopGroup, type Profile } from '../support/nembrel'

async function defaultLine(profile: Profile): Promise<string> {
  const lines = (await nembrelCall(profile, 'research_line_list')) as Array<{ id: string; name: string }>
  return lines.find((l) => l.name === 'La mia linea di ricerca')!.id
}

async function makeProject(profile: Profile, name: string): Promise<string> {
  const project = (await nembrelCall(profile, 'project_create', {
    input: { name, description: 'Una riga di descrizione', researchLineId: await defaultLine(profile) },
  })) as { id: string }
  return project.id
}

// Both themes, each once its colour transition has ended.
async function shoot(page: Page, name: string): Promise<void> {
  for (const theme of ['light', 'dark']) {
    await page.evaluate((t) => document.documentElement.setAttribute('data-theme', t), theme)
    await page.waitForTimeout(500)
    await page.screenshot({ path: test.info().outputPath(`${name}-${theme}.png`) })
  }
}

const column = (page: Page, label: string) => page.locator('.experiment-board__column', { hasText: label }).first()
const card = (page: Page, title: string) => page.locator('.experiment-card', { hasText: title })

test('an experiment is created in the dialog, dragged to another column, and its status is stored', async ({ page, profile }) => {
  const projectId = await makeProject(profile, 'Stress termico')
  const app = await startServe(profile)
  try {
    await startLocally(page, app)
    await page.locator('.sidebar').getByRole('link', { name: 'Stress termico' }).click()
    await expect(page.getByRole('heading', { name: 'Stress termico' })).toBeVisible()
    await expect(page.locator('.experiment-board__empty')).toHaveCount(4)
    await expect(page.locator('.project-dashboard__count')).toHaveText(['0', '0', '0', '0'])

    await page.getByRole('button', { name: 'Nuovo esperimento' }).click()
    const dialog = page.getByRole('dialog', { name: 'Nuovo esperimento' })
    await dialog.getByLabel('Titolo').fill('  Risposta a 40 gradi  ')
    await dialog.getByLabel('Ipotesi (facoltativo)').fill('La crescita rallenta')
    await dialog.getByRole('button', { name: 'Crea esperimento' }).click()
    await expect(dialog).toBeHidden()
    await expect(column(page, 'Pianificato').locator('.experiment-card__title')).toHaveText('Risposta a 40 gradi')
    await expect(column(page, 'Pianificato').locator('.experiment-card__hypothesis')).toHaveText('La crescita rallenta')
    await expect(page.locator('.project-dashboard__stat[data-status="pianificato"] .project-dashboard__count')).toHaveText('1')

    await card(page, 'Risposta a 40 gradi').dragTo(column(page, 'In corso'))
    await expect(column(page, 'In corso').locator('.experiment-card')).toHaveCount(1)
    await expect(column(page, 'Pianificato').locator('.experiment-board__empty')).toBeVisible()

    // Stored, not only drawn: the reloaded board and dashboard read it back.
    await page.reload()
    await expect(column(page, 'In corso').locator('.experiment-card')).toContainText('Risposta a 40 gradi')
    await expect(page.locator('.project-dashboard__stat[data-status="in_corso"] .project-dashboard__count')).toHaveText('1')
    expect(page.url()).toContain(projectId)
  } finally {
    await stopGroup(app.process)
  }
})

test('the panel switches status, adds, edits and deletes notes, shows their history and undoes a deletion', async ({ page, profile }) => {
  const projectId = await makeProject(profile, 'Fotosintesi')
  await nembrelCall(profile, 'experiment_create', { input: { projectId, title: 'Luce blu' } })
  const other = await makeProject(profile, 'Altro progetto')
  const app = await startServe(profile)
  try {
    await startLocally(page, app)
    await page.goto(`${app.origin}/#/progetti/${projectId}`)
    await card(page, 'Luce blu').click()
    const panel = page.locator('.experiment-panel')
    await expect(panel.getByRole('heading', { name: 'Luce blu' })).toBeVisible()
    await expect(panel.getByText('Nessuna nota ancora.')).toBeVisible()

    await panel.getByRole('button', { name: 'Concluso' }).click()
    await expect(column(page, 'Concluso').locator('.experiment-card')).toHaveCount(1)
    await expect(panel.getByRole('button', { name: 'Concluso' })).toHaveAttribute('aria-pressed', 'true')

    const composer = panel.getByPlaceholder('Aggiungi una nota di log…')
    await composer.fill('   ')
    await panel.getByRole('button', { name: 'Aggiungi nota' }).click()
    await expect(panel.getByText('Nessuna nota ancora.')).toBeVisible()
    await composer.fill('  foglie verdi a mezzogiorno  ')
    await panel.getByRole('button', { name: 'Aggiungi nota' }).click()
    const note = panel.locator('.project-note').first()
    await expect(note.locator('.project-note__body')).toHaveText('foglie verdi a mezzogiorno')
    await expect(composer).toHaveValue('')
    await expect(note.getByRole('button', { name: 'Cronologia' })).toHaveCount(0)

    await note.getByRole('button', { name: 'Modifica' }).click()
    await note.getByLabel('Testo della nota').fill('   foglie gialle a mezzogiorno \n')
    await note.getByRole('button', { name: 'Salva' }).click()
    await expect(note.locator('.project-note__body')).toHaveText('foglie gialle a mezzogiorno')

    await note.getByRole('button', { name: 'Cronologia' }).click()
    const history = page.getByRole('dialog', { name: 'Cronologia' })
    await expect(history.locator('.note-history__removed')).toHaveText('verdi')
    await expect(history.locator('.note-history__added')).toHaveText('gialle')
    await page.keyboard.press('Escape')
    await expect(history).toBeHidden()

    await note.getByRole('button', { name: 'Elimina' }).click()
    await expect(panel.locator('.project-note')).toHaveCount(0)
    const undo = page.locator('.kit-undo__bar', { hasText: 'Nota eliminata' })
    await undo.getByRole('button', { name: 'Annulla' }).click()
    await expect(panel.locator('.project-note__body')).toHaveText('foglie gialle a mezzogiorno')

    await panel.locator('.project-note').getByRole('button', { name: 'Elimina' }).click()
    await expect(undo).toBeVisible()
    await expect(undo).toBeHidden({ timeout: 10_000 })
    await page.reload()
    await card(page, 'Luce blu').click()
    await expect(page.locator('.experiment-panel').getByText('Nessuna nota ancora.')).toBeVisible()

    // Opening another project closes the panel.
    await page.locator('.sidebar').getByRole('link', { name: 'Altro progetto' }).click()
    await expect(page.getByRole('heading', { name: 'Altro progetto' })).toBeVisible()
    await expect(page.locator('.experiment-panel')).toHaveCount(0)
    expect(page.url()).toContain(other)
  } finally {
    await stopGroup(app.process)
  }
})

test('the board works from the keyboard, and the view looks right in both themes', async ({ page, profile }) => {
  const projectId = await makeProject(profile, 'Suoli alpini')
  const experiment = (await nembrelCall(profile, 'experiment_create', {
    input: { projectId, title: 'Carbonio organico', hypothesis: 'Più alto sopra i 2000 m' },
  })) as { id: string }
  await nembrelCall(profile, 'experiment_create', { input: { projectId, title: 'Azoto' } })
  await nembrelCall(profile, 'note_create', { input: { experimentId: experiment.id, body: 'Campioni raccolti\nin tre siti' } })
  const app = await startServe(profile)
  try {
    await startLocally(page, app)
    await page.goto(`${app.origin}/#/progetti/${projectId}`)
    await expect(card(page, 'Azoto')).toBeVisible()
    await shoot(page, 'board')
    await card(page, 'Carbonio organico').focus()
    await page.keyboard.press('Enter')
    const panel = page.locator('.experiment-panel')
    await expect(panel).toBeVisible()
    expect(await panel.locator('.project-note__body').innerText()).toBe('Campioni raccolti\nin tre siti')

    await shoot(page, 'panel')
    await page.getByRole('button', { name: 'Nuovo esperimento' }).click()
    const dialog = page.getByRole('dialog', { name: 'Nuovo esperimento' })
    await expect(dialog.getByLabel('Titolo')).toBeFocused()
    // Focus stays in the dialog: Shift+Tab from the first field wraps to its last button.
    await page.keyboard.press('Shift+Tab')
    await expect(dialog.getByRole('button', { name: 'Crea esperimento' })).toBeFocused()
    await page.keyboard.press('Escape')
    await expect(dialog).toBeHidden()
    await expect(panel).toBeVisible()
    await page.keyboard.press('Escape')
    await expect(panel).toHaveCount(0)
  } finally {
    await stopGroup(app.process)
  }
})

test('a long column draws its first cards, the rest as it scrolls, and a dropped card stays in sight', async ({ page, profile }) => {
  const projectId = await makeProject(profile, 'Campionamento esteso')
  const app = await startServe(profile)
  try {
    await startLocally(page, app)
    // Through the page's own bridge: seventy processes of `nembrel call` would take far longer.
    await page.evaluate(async (id) => {
      type Row = { id: string; title: string }
      const api = (window as unknown as {
        nembrel: { experiments: { create(i: object): Promise<Row>; update(i: object): Promise<Row> } }
      }).nembrel
      // The oldest experiment comes last in the list: dropped back, it falls past the drawn cards.
      const oldest = await api.experiments.create({ projectId: id, title: 'Da spostare' })
      await api.experiments.update({ id: oldest.id, title: oldest.title, status: 'in_corso' })
      for (let i = 1; i <= 70; i++) await api.experiments.create({ projectId: id, title: `Campione ${i}` })
    }, projectId)
    await page.goto(`${app.origin}/#/progetti/${projectId}`)
    const planned = column(page, 'Pianificato')
    await expect(planned.locator('.experiment-board__heading')).toContainText('70')
    const drawn = await planned.locator('.experiment-card').count()
    expect(drawn).toBeLessThan(70)
    await expect(planned.getByRole('button', { name: `Mostra altri (${70 - drawn})` })).toBeVisible()

    // Scrolling to the column's end draws the rest, with no click.
    for (let i = 0; i < 10 && (await planned.locator('.experiment-card').count()) < 70; i++) {
      await page.locator('.project-page__main').evaluate((el) => el.scrollTo(0, el.scrollHeight))
      await page.waitForTimeout(200)
    }
    await expect(planned.locator('.experiment-card')).toHaveCount(70)
    await expect(planned.locator('.experiment-board__more')).toHaveCount(0)

    // Dropped into the long column, the card lands after the drawn ones and is still shown.
    await page.reload()
    await card(page, 'Da spostare').dragTo(planned, { targetPosition: { x: 60, y: 20 } })
    await expect(planned.locator('.experiment-card', { hasText: 'Da spostare' })).toBeVisible()
    await expect(planned.locator('.experiment-board__heading')).toContainText('71')
  } finally {
    await stopGroup(app.process)
  }
})
