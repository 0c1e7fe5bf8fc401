// Notes written in Markdown in browser mode: a range pasted from a spreadsheet becomes a table,
// the preview and the note draw it, raw HTML and script links stay inert text, and the history
// shows every text in full and brings an earlier one back.
import type { Page } from '@playwright/test'
import { expect, startLocally, test } from '../support/fixtures'
import { nembrelCall, startServe, stopGroup, type Profile } from '../support/nembrel'

async function seedExperiment(profile: Profile): Promise<{ projectId: string; experimentId: string }> {
  const lines = (await nembrelCall(profile, 'research_line_list')) as Array<{ id: string }>
  const project = (await nembrelCall(profile, 'project_create', {
    input: { name: 'Qualità dell’acqua', researchLineId: lines[0]!.id },
  })) as { id: string }
  const experiment = (await nembrelCall(profile, 'experiment_create', {
    input: { projectId: project.id, title: 'Pozzo est' },
  })) as { id: string }
  return { projectId: project.id, experimentId: experiment.id }
}

async function shoot(page: Page, name: string): Promise<void> {
  for (const theme of ['light', 'dark']) {
    await page.evaluate((t) => document.documentElement.setAttribute('data-theme', t), theme)
    await page.waitForTimeout(500)
    await page.screenshot({ path: test.info().outputPath(`${name}-${theme}.png`) })
  }
}

// As a spreadsheet puts a range on the clipboard: tabs, CRLF, a quoted cell with a line break.
const RANGE = 'campione\tpH\tnota\r\nP1\t7,2\t"torbida\r\nal mattino"\r\nP2\t6,9\tlimpida\r\n'

test('a note with a pasted table is drawn as Markdown, safely, and an earlier version comes back', async ({
  page,
  profile,
  context,
}) => {
  const { projectId, experimentId } = await seedExperiment(profile)
  const app = await startServe(profile)
  try {
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: app.origin })
    await startLocally(page, app)
    await page.goto(`${app.origin}/#/progetti/${projectId}`)
    await page.locator('.experiment-card', { hasText: 'Pozzo est' }).click()
    const panel = page.locator('.experiment-panel')
    const composer = panel.getByLabel('Nuova nota')

    await composer.fill('## Prelievo\n\nAcqua **torbida** dopo la pioggia:')
    await composer.press('End')
    await page.evaluate((text) => navigator.clipboard.writeText(text), RANGE)
    await composer.press('Control+V')
    await expect(composer).toHaveValue(
      [
        '## Prelievo',
        '',
        'Acqua **torbida** dopo la pioggia:',
        '',
        '| campione | pH | nota |',
        '| --- | --- | --- |',
        '| P1 | 7,2 | torbida al mattino |',
        '| P2 | 6,9 | limpida |',
        '',
        '',
      ].join('\n'),
    )
    // Ordinary text still pastes as it is.
    await page.evaluate(() => navigator.clipboard.writeText('Fonte: https://example.org/pozzi'))
    await composer.press('Control+V')
    await composer.pressSequentially('\n\n<img src=x onerror="document.title=\'preso\'"> [apri](javascript:document.title=1)')

    await panel.getByRole('button', { name: 'Anteprima' }).click()
    const preview = panel.locator('.note-editor__preview')
    await expect(preview.locator('th')).toHaveText(['campione', 'pH', 'nota'])
    await expect(composer).toBeHidden()
    await panel.getByRole('button', { name: 'Scrivi' }).click()
    await expect(composer).toBeFocused()
    await panel.getByRole('button', { name: 'Aggiungi nota' }).click()

    const note = panel.locator('.project-note').first()
    const body = note.locator('.note-markdown')
    await expect(body.getByRole('heading', { name: 'Prelievo' })).toBeVisible()
    await expect(body.locator('strong')).toHaveText('torbida')
    await expect(body.locator('tbody tr')).toHaveCount(2)
    await expect(body.locator('tbody tr').first().locator('td')).toHaveText(['P1', '7,2', 'torbida al mattino'])
    const web = body.getByRole('link', { name: 'https://example.org/pozzi' })
    await expect(web).toHaveAttribute('target', '_blank')
    // The raw tag and the script link are shown as text and do nothing.
    await expect(body).toContainText('<img src=x onerror=')
    await expect(body.locator('img')).toHaveCount(0)
    await expect(body.getByRole('link', { name: 'apri' })).toHaveCount(0)
    expect(await page.title()).not.toBe('preso')
    await shoot(page, 'note-markdown')

    // A second text, then the first one brought back from the history.
    await note.getByRole('button', { name: 'Modifica' }).click()
    await note.getByLabel('Testo della nota').fill('Acqua limpida, nessuna tabella.')
    await note.getByRole('button', { name: 'Salva' }).click()
    await expect(body).toHaveText('Acqua limpida, nessuna tabella.')
    await note.getByRole('button', { name: 'Cronologia' }).click()
    const history = page.getByRole('dialog', { name: 'Cronologia' })
    const entries = history.locator('.note-history__entry')
    await expect(entries).toHaveCount(2)
    await expect(entries.first()).toContainText('Versione attuale')
    await expect(entries.first().locator('.note-history__added', { hasText: 'nessuna' })).toBeVisible()
    // The earlier text in full, to the second.
    await expect(entries.nth(1).locator('.note-history__text')).toContainText('| P2 | 6,9 | limpida |')
    await expect(entries.nth(1).locator('time')).toHaveText(/\d{4}, \d{2}:\d{2}:\d{2}$/)
    await shoot(page, 'note-history')

    await entries.nth(1).getByRole('button', { name: 'Ripristina questa versione' }).click()
    await expect(entries).toHaveCount(3)
    // The restored text, read without the words struck out of it.
    const restored = await entries
      .first()
      .locator('.note-history__text')
      .evaluate((el) => [...el.childNodes].filter((n) => n.nodeName !== 'DEL').map((n) => n.textContent).join(''))
    expect(restored).toContain('| P1 | 7,2 | torbida al mattino |')
    await page.keyboard.press('Escape')
    await expect(history).toBeHidden()
    await expect(body.locator('tbody tr')).toHaveCount(2)

    // Stored: the restore wrote one more revision, the replaced text.
    const notes = (await nembrelCall(profile, 'note_list', { experimentId })) as Array<{ id: string; body: string }>
    expect(notes[0]!.body).toContain('| P2 | 6,9 | limpida |')
    const revisions = (await nembrelCall(profile, 'note_revisions', { noteId: notes[0]!.id })) as Array<{ body: string }>
    expect(revisions.map((r) => r.body.slice(0, 12))).toEqual(['Acqua limpid', '## Prelievo\n'])
  } finally {
    await stopGroup(app.process)
  }
})
