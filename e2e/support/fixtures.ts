// Playwright fixtures: `profile` is a fresh HOME for the test, `app` a `nembrel serve` on it.
import { test as base, expect, type Page } from '@playwright/test'
import { disposeProfile, makeProfile, startServe, stopGroup, type Profile, type Served } from './nembrel'

export const test = base.extend<{ profile: Profile; app: Served }>({
  // eslint-disable-next-line no-empty-pattern
  profile: async ({}, use) => {
    const profile = makeProfile()
    await use(profile)
    await disposeProfile(profile)
  },
  app: async ({ profile }, use) => {
    const served = await startServe(profile)
    await use(served)
    await stopGroup(served.process)
  },
})

export { expect }

/**
 * Opens the printed URL and waits for the first view; the page has then moved the token from the
 * address into its session storage.
 */
export async function openApp(page: Page, app: Served): Promise<void> {
  await page.goto(app.url)
  await expect(page).toHaveURL(/:\d+\/#\//)
}

/** The first start: onboarding, then "Inizia in locale", then the workspace. */
export async function startLocally(page: Page, app: Served): Promise<void> {
  await openApp(page, app)
  await page.getByRole('button', { name: 'Inizia in locale' }).click()
  await expect(page).toHaveURL(/#\/progetti$/)
}
