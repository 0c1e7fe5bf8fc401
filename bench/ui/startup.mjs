// Browser-mode start-up benchmark (not a test): how long from launching `nembrel serve` until the
// onboarding is drawn in headless Chromium, and how much JavaScript (gzip) the first view loads.
// Each run uses a fresh data folder and the real keyring, as the end-to-end tests do.
//
//   cd e2e && npm run bench            (NEMBREL_BINARY, RUNS to override)
//
// Baselines from the same run: the time until `serve` prints its URL (start-up of the back end
// alone), and the 150 kB gzip budget of the first view's JavaScript.
import { spawn } from 'node:child_process'
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs'
import { createRequire } from 'node:module'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { createInterface } from 'node:readline'
import { fileURLToPath } from 'node:url'
import { gzipSync } from 'node:zlib'

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..')
const { chromium } = createRequire(path.join(repo, 'e2e', 'package.json'))('@playwright/test')
const binary = process.env.NEMBREL_BINARY ?? path.join(repo, 'build', 'nembrel')
const runs = Number(process.env.RUNS ?? 5)
const budgetKb = 150
// Code the first view must not carry: charts, the editor, spreadsheet and CSV readers.
const heavy = /echarts|chart|codemirror|editor|monaco|papaparse|xlsx|sheet|csv/i

function profileEnv(root) {
  const home = path.join(root, 'home')
  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: path.join(home, '.local', 'share'),
    XDG_CONFIG_HOME: path.join(home, '.config'),
  }
  for (const name of ['DISPLAY', 'WAYLAND_DISPLAY', 'DBUS_SESSION_BUS_ADDRESS', 'NEMBREL_KEYRING']) delete env[name]
  mkdirSync(env.XDG_DATA_HOME, { recursive: true })
  mkdirSync(env.XDG_CONFIG_HOME, { recursive: true })
  return env
}

function stop(child) {
  return new Promise((resolve) => {
    child.once('exit', resolve)
    try {
      process.kill(-child.pid, 'SIGTERM')
    } catch {
      resolve()
    }
  })
}

async function once(browser) {
  const root = mkdtempSync(path.join(tmpdir(), 'nembrel-bench-'))
  // The page (and its renderer process) exists before the clock starts: the browser's own
  // start-up is not the application's.
  const context = await browser.newContext()
  const page = await context.newPage()
  await page.goto('about:blank')
  const start = performance.now()
  const child = spawn(
    'dbus-run-session',
    ['--', 'bash', path.join(repo, 'scripts', 'with-keyring'), binary, 'serve', '--port', '0'],
    { env: profileEnv(root), detached: true, stdio: ['ignore', 'pipe', 'inherit'] },
  )
  try {
    const url = await new Promise((resolve, reject) => {
      createInterface({ input: child.stdout }).on('line', (l) => l.startsWith('http://') && resolve(l))
      child.once('exit', (code) => reject(new Error(`nembrel serve ended (${code})`)))
    })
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
    rmSync(root, { recursive: true, force: true })
  }
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync'],
})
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
