// Script workbench benchmark (not a test), in headless Chromium against `nembrel serve`:
//   - from a click on "Script collegati" to an editor ready for typing (the editor's chunk
//     loaded and mounted), at the first and the second opening of a page;
//   - from a line printed by a running script to that line shown in the log panel.
// Each run uses a fresh data folder and the real keyring, as the end-to-end tests do.
//
//   node bench/ui/code_runner.mjs      (NEMBREL_BINARY, RUNS, LOOK_MS to override)
//
// Baseline from the same run: opening the experiment's side panel (a click that fetches and
// draws, without loading any code), so the ratios show what the editor adds. Goals: first
// opening ≤ 300 ms, second ≤ 100 ms, printed-to-shown median ≤ 500 ms.
import { mkdirSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { call, launchBrowser, makeProfile, median, setting, startServe } from './lib/harness.mjs'

const runs = setting('RUNS', 5)
const lookMs = setting('LOOK_MS', 0)

/** Clicks `selector` in the page and resolves with the ms until `ready` matches something. */
function clickUntil(page, button, ready) {
  return page.evaluate(
    ([name, readySelector]) =>
      new Promise((resolve) => {
        const target = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === name)
        const start = performance.now()
        const done = () => {
          if (!document.querySelector(readySelector)) return false
          // The frame that shows it has been drawn.
          requestAnimationFrame(() => resolve(performance.now() - start))
          return true
        }
        const observer = new MutationObserver(() => done() && observer.disconnect())
        observer.observe(document.body, { subtree: true, childList: true, attributes: true })
        target.click()
      }),
    [button, ready],
  )
}

async function once(browser) {
  const profile = makeProfile()
  const env = profile.env
  const line = call(profile, 'research_line_list')[0]
  const project = call(profile, 'project_create', { input: { name: 'Bench', researchLineId: line.id } })
  call(profile, 'experiment_create', { input: { projectId: project.id, title: 'Misura' } })
  const folder = path.join(env.HOME, 'script')
  mkdirSync(folder, { recursive: true })
  // Prints its own clock every 100 ms; the page compares it with its clock on arrival.
  writeFileSync(
    path.join(folder, 'orologio.py'),
    'import time\nfor i in range(40):\n    print("t", repr(time.time() * 1000), flush=True)\n    time.sleep(0.1)\n',
  )
  const served = await startServe(profile)
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } })
  const page = await context.newPage()
  try {
    const url = served.url
    await page.goto(url)
    await page.getByRole('button', { name: 'Inizia in locale' }).click()
    await page.goto(`${new URL(url).origin}/#/progetti/${project.id}`)
    await page.getByText('Misura').first().waitFor()
    const panel = await page.evaluate(
      () =>
        new Promise((resolve) => {
          const card = [...document.querySelectorAll('.experiment-card')].find((e) => e.textContent.includes('Misura'))
          const start = performance.now()
          const observer = new MutationObserver(() => {
            if (![...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Script collegati')) return
            observer.disconnect()
            requestAnimationFrame(() => resolve(performance.now() - start))
          })
          observer.observe(document.body, { subtree: true, childList: true })
          card.click()
        }),
    )
    // LOOK_MS: how long the user looks at the panel before clicking (the workbench's code is
    // fetched in idle time meanwhile); 0 clicks at once.
    if (lookMs > 0) await new Promise((resolve) => setTimeout(resolve, lookMs))
    const first = await clickUntil(page, 'Script collegati', '[data-editor-ready]')
    await page.getByRole('dialog', { name: /^Script — / }).getByRole('button', { name: 'Chiudi' }).first().click()
    await page.locator('[data-editor-ready]').waitFor({ state: 'detached' })
    const second = await clickUntil(page, 'Script collegati', '[data-editor-ready]')

    // Live output: open the folder through the in-page dialog, run the clock script.
    const overlay = page.getByRole('dialog', { name: /^Script — / })
    await overlay.getByRole('button', { name: 'Apri cartella…' }).click()
    const dialog = page.getByRole('dialog', { name: 'Scegli una cartella' })
    await dialog.getByRole('button', { name: 'script' }).click()
    await dialog.getByRole('button', { name: 'Scegli questa cartella' }).click()
    await overlay.locator('.cr-tree__node', { hasText: 'orologio.py' }).click()
    await overlay.getByLabel('Interprete').selectOption({ label: 'python3' })
    await page.evaluate(() => {
      window.__delays = []
      const seen = new Set()
      new MutationObserver(() => {
        const pre = document.querySelector('.code-runner__log-text')
        if (!pre) return
        const now = Date.now()
        for (const m of pre.textContent.matchAll(/^t ([0-9.]+)$/gm)) {
          if (seen.has(m[1])) continue
          seen.add(m[1])
          window.__delays.push(now - Number(m[1]))
        }
      }).observe(document.body, { subtree: true, childList: true, characterData: true })
    })
    await overlay.getByRole('button', { name: 'Esegui' }).click()
    await overlay.locator('.code-runner__run[data-status="completato"]').waitFor({ timeout: 30_000 })
    // Lines that arrived only with the final log read are not live: the first 35 are enough.
    const delays = (await page.evaluate(() => window.__delays)).slice(0, 35)
    return { panel, first, second, delays }
  } finally {
    await context.close()
    await served.stop()
    profile.dispose()
  }
}

const browser = await launchBrowser()
try {
  await once(browser) // warm-up: page cache, shared libraries
  const results = []
  for (let i = 0; i < runs; i++) results.push(await once(browser))
  const panel = median(results.map((r) => r.panel))
  const first = median(results.map((r) => r.first))
  const second = median(results.map((r) => r.second))
  const delay = median(results.flatMap((r) => r.delays))
  console.log(`script workbench (${runs} runs, median${lookMs > 0 ? `, the panel looked at for ${lookMs} ms` : ''})`)
  console.log(`  experiment panel opened:     ${panel.toFixed(0)} ms (baseline)`)
  console.log(`  editor ready, first opening: ${first.toFixed(0)} ms  ratio ${(first / panel).toFixed(2)}x baseline, ${(first / 300).toFixed(2)} of the 300 ms goal`)
  console.log(`  editor ready, second:        ${second.toFixed(0)} ms  ratio ${(second / panel).toFixed(2)}x baseline, ${(second / 100).toFixed(2)} of the 100 ms goal`)
  console.log(`  printed → shown:             ${delay.toFixed(0)} ms  ${(delay / 500).toFixed(2)} of the 500 ms goal (${results.flatMap((r) => r.delays).length} lines)`)
} finally {
  await browser.close()
}
