import { defineConfig } from '@playwright/test'
import base from './playwright.config'

// Pictures of the interface from a real run, not tests: `npx playwright test -c screens.config.ts`.
// They land in e2e/screens-out/; the README's picture is copied to docs/images/ with
// SCREENSHOTS_TO_DOCS=1.
export default defineConfig({
  ...base,
  testDir: './screens',
  testMatch: '**/*.screens.ts',
  outputDir: './screens-out',
})
