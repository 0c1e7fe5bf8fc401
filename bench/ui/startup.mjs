// Browser-mode start-up benchmark (not a test): how long from launching `nembrel serve` until the
// onboarding is drawn in headless Chromium, and how much JavaScript (gzip) the first view loads.
// Each run uses a fresh data folder and the real keyring, as the end-to-end tests do.
//
//   cd e2e && npm run bench            (NEMBREL_BINARY, RUNS to override)
//
// Baselines from the same run: the time until `serve` prints its URL (start-up of the back end
// alone), and the 150 kB gzip budget of the first view's JavaScript.
import path from 'node:path'
import { gzipSync } from 'node:zlib'
import { binary, firstLine, launchBrowser, makeProfile, median, setting, spawnWithKeyring, stop } from './lib/harness.mjs'

const runs = setting('RUNS', 5)
const budgetKb = 150
// Code the first view must not carry: charts, the editor, spreadsheet and CSV readers.
const heavy = /echarts|chart|codemirror|editor|monaco|papaparse|xlsx|sheet|csv/i

async function once(browser) {
  const profile = makeProfile()
  // The page (and its renderer process) exists before the clock starts: the browser's own
  // start-up is not the application's.
  const context = await browser.newContext()
  const page = await context.newPage()
  await page.goto('about:blank')
  const start = performance.now()
  // The clock includes the back end's start-up, so `serve` is started here rather than awaited.
  const child = spawnWithKeyring(profile, [binary, 'serve', '--port', '0'])
  try {
    const url = await firstLine(child, (l) => l.startsWith('http://'), 'nembrel serve')
    const listening = performance.now() - start
    const scripts = []
    page.on('response', (response) => {
      if (response.request().resourceType() === 'script') scripts.push(response)
    })
    await page.goto(url)
    await page.getByRole('heading', { name: 'Da dove vuoi iniziare?' }).waitFor()
    await page.evaluate(() => document.fonts.ready.then(() => new Promise(requestAnimationFrame)))
    const rendered = performance.now() - start
    let gzipBytes = 0
    const files = []
    for (const response of scripts) {
      gzipBytes += gzipSync(await response.body(), { level: 9 }).length
      files.push(new URL(response.url()).pathname)
    }
    return { listening, rendered, gzipBytes, files }
  } finally {
    await context.close()
    await stop(child)
    profile.dispose()
  }
}

const browser = await launchBrowser()
try {
  await once(browser) // warm-up: page cache, shared libraries
  const results = []
  for (let i = 0; i < runs; i++) results.push(await once(browser))
  const listening = median(results.map((r) => r.listening))
  const rendered = median(results.map((r) => r.rendered))
  const kb = results[0].gzipBytes / 1024
  const heavyFiles = results[0].files.filter((f) => heavy.test(path.basename(f)))
  console.log(`ui start-up (${runs} runs, median)`)
  console.log(`  serve listening:         ${listening.toFixed(0)} ms (baseline)`)
  console.log(`  onboarding rendered:     ${rendered.toFixed(0)} ms  ratio ${(rendered / listening).toFixed(2)}x baseline`)
  console.log(`  first-view JS (gzip):    ${kb.toFixed(1)} kB in ${results[0].files.length} files  ratio ${(kb / budgetKb).toFixed(2)} of the ${budgetKb} kB budget`)
  console.log(`  chart/editor/reader code in the first view: ${heavyFiles.length ? heavyFiles.join(', ') : 'none'}`)
} finally {
  await browser.close()
}
