// What a failed action does, by its kind, in a real browser against `nembrel serve`: an answer
// that never came from the back end (a 503 on the way) is a network failure whose notice offers
// "Riprova", which sends the same action again; bad input the back end refuses points at the
// field it came from. The dialog keeps its input through both.
import type { Page, Route } from '@playwright/test'
import { expect, startLocally, test } from '../support/fixtures'
import { nembrelCall, startServe, stopGroup } from '../support/nembrel'

async function shoot(page: Page, name: string): Promise<void> {
  for (const theme of ['light', 'dark']) {
    await page.evaluate((t) => document.documentElement.setAttribute('data-theme', t), theme)
    await page.screenshot({ path: test.info().outputPath(`${name}-${theme}.png`) })
  }
}

for (const size of [
  { width: 1400, height: 900 },
  { width: 960, height: 640 },
]) {
  test(`a network failure offers Riprova and bad input points at its field at ${size.width}×${size.height}`, async ({
    page,
    profile,
  }) => {
    await page.setViewportSize(size)
    const lines = (await nembrelCall(profile, 'research_line_list')) as Array<{ id: string }>
    const project = (await nembrelCall(profile, 'project_create', {
      input: { name: 'Calorimetria', researchLineId: lines[0]!.id },
    })) as { id: string }
    const app = await startServe(profile)
    try {
      await startLocally(page, app)
      await page.goto(`${app.origin}/#/progetti/${project.id}`)
      await expect(page.getByRole('heading', { name: 'Calorimetria' })).toBeVisible()

      // The first try is refused as the back end would refuse bad input, the second is cut on
      // the way; the third goes through.
      const answers: Array<(route: Route) => Promise<void>> = [
        (route) =>
          route.fulfill({
            contentType: 'application/json',
            body: JSON.stringify({ ok: false, error: 'Titolo troppo lungo', kind: 'invalid-input' }),
          }),
        (route) => route.fulfill({ status: 503, body: '' }),
      ]
      await page.route('**/ipc/experiment_create', async (route) => {
        const answer = answers.shift()
        if (answer) await answer(route)
        else await route.continue()
      })

      await page.getByRole('button', { name: 'Nuovo esperimento' }).click()
      const dialog = page.getByRole('dialog', { name: 'Nuovo esperimento' })
      const title = dialog.getByLabel('Titolo')
      await title.fill('Capacità termica del rame')
      await dialog.getByRole('button', { name: 'Crea esperimento' }).click()
      const notice = page.locator('.shell-notice', { hasText: 'Titolo troppo lungo' })
      await expect(notice).toBeVisible()
      await expect(notice.getByRole('button', { name: 'Riprova' })).toHaveCount(0)
      await expect(title).toBeFocused()
      await expect(title).toHaveAttribute('aria-invalid', 'true')

      await dialog.getByRole('button', { name: 'Crea esperimento' }).click()
      const cut = page.locator('.shell-notice', { hasText: 'HTTP 503' })
      await expect(cut.getByRole('button', { name: 'Riprova' })).toBeVisible()
      await expect(dialog).toBeVisible()
      await expect(title).toHaveValue('Capacità termica del rame')
      await shoot(page, `riprova-${size.width}`)

      await cut.getByRole('button', { name: 'Riprova' }).click()
      await expect(dialog).toBeHidden()
      await expect(cut).toHaveCount(0)
      await expect(page.locator('.experiment-card', { hasText: 'Capacità termica del rame' })).toBeVisible()
      const stored = (await nembrelCall(profile, 'experiment_list', { projectId: project.id })) as Array<{
        title: string
      }>
      expect(stored.map((e) => e.title)).toEqual(['Capacità termica del rame'])
    } finally {
      await stopGroup(app.process)
    }
  })
}
