import { expect, openApp, startLocally, test } from '../support/fixtures'

test('the first start lands on the onboarding', async ({ page, app }) => {
  await openApp(page, app)
  await expect(page).toHaveURL(/#\/onboarding$/)
  await expect(page.getByRole('heading', { name: 'Da dove vuoi iniziare?' })).toBeVisible()
})

test('"Inizia in locale" leads to the workspace with the default research line', async ({ page, app }) => {
  await startLocally(page, app)
  await expect(page.locator('.sidebar')).toContainText('La mia linea di ricerca')
  // Onboarding is done once: the start page now opens the workspace directly.
  await page.goto(`${app.origin}/index.html#/`)
  await expect(page).toHaveURL(/#\/progetti$/)
})

test('the theme choice survives a reload', async ({ page, app }) => {
  await startLocally(page, app)
  const html = page.locator('html')
  const before = await html.getAttribute('data-theme')
  expect(before === 'light' || before === 'dark').toBe(true)
  const after = before === 'light' ? 'dark' : 'light'
  await page.getByRole('button', { name: 'Cambia tema' }).click()
  await expect(html).toHaveAttribute('data-theme', after)
  await page.reload()
  await expect(html).toHaveAttribute('data-theme', after)
  await expect(page.locator('.sidebar')).toContainText('La mia linea di ricerca')
})
