// Playwright fixtures: `profile` is a fresh HOME for the test, `app` a `nembrel serve` on it.
import { test as base, expect, type Page } from '@playwright/test'
import { disposeProfile, makeProfile, startServe, stopGroup, type Profile, type Served } from './nembrel'

export const test = base.extend<{ profile: Profile; app: Served }>({
  // No page may meet a content-policy refusal: a refused script, style, worker or WebAssembly
  // module is a feature that silently does not work for the user.
  page: async ({ page }, use) => {
    const refusals = watchPolicy(page)
    await use(page)
    expect(refusals, 'content-policy refusals in the console').toEqual([])
  },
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

/** Every content-policy refusal the page meets, from the console and from the page's events. */
function watchPolicy(page: Page): string[] {
  const refusals: string[] = []
  page.on('console', (message) => {
    if (/Content Security Policy|unsafe-eval|Refused to/i.test(message.text())) refusals.push(message.text())
  })
  void page.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (event) => {
      console.error(`Refused to run: ${event.violatedDirective} ${event.blockedURI}`)
    })
  })
  return refusals
}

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
