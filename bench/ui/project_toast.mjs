// Live update benchmark (not a test): the time from a note created on the collaboration server
// (the HTTP request sent by another user) to the notice shown in the open shared project, in
// headless Chromium against `nembrel serve`. Median and p99 over SAMPLES notes (default 50).
//
//   node bench/ui/project_toast.mjs        (NEMBREL_BINARY, NEMBREL_SERVER_ENTRY, SAMPLES)
//
// Baseline from the same run: the round trip of the same HTTP request alone (the answer of the
// note creation), which the notice can never beat.
import { execFile, spawn } from 'node:child_process'
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { createRequire } from 'node:module'
import { createServer } from 'node:net'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { createInterface } from 'node:readline'
import { fileURLToPath } from 'node:url'

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..')
const { chromium } = createRequire(path.join(repo, 'e2e', 'package.json'))('@playwright/test')
const binary = process.env.NEMBREL_BINARY ?? path.join(repo, 'build', 'nembrel')
const serverEntry = process.env.NEMBREL_SERVER_ENTRY ?? path.join(repo, 'dist-server', 'index.js')
const samples = Number(process.env.SAMPLES ?? 50)
const withKeyring = ['dbus-run-session', '--', 'bash', path.join(repo, 'scripts', 'with-keyring')]

const root = mkdtempSync(path.join(tmpdir(), 'nembrel-bench-'))
const home = path.join(root, 'home')
const env = { ...process.env, HOME: home, XDG_DATA_HOME: path.join(home, '.local', 'share'), XDG_CONFIG_HOME: path.join(home, '.config') }
for (const name of ['DISPLAY', 'WAYLAND_DISPLAY', 'DBUS_SESSION_BUS_ADDRESS', 'NEMBREL_KEYRING']) delete env[name]
mkdirSync(env.XDG_DATA_HOME, { recursive: true })
mkdirSync(env.XDG_CONFIG_HOME, { recursive: true })

const freePort = () =>
  new Promise((resolve) => {
    const s = createServer().listen(0, '127.0.0.1', () => {
      const { port } = s.address()
      s.close(() => resolve(port))
    })
  })

function stop(child) {
  return new Promise((resolve) => {
    if (child.exitCode !== null) return resolve()
    child.once('exit', resolve)
    try {
      process.kill(-child.pid, 'SIGTERM')
    } catch {
      resolve()
    }
  })
}

async function call(url, token, method, route, body) {
  const response = await fetch(`${url}${route}`, {
    method,
    headers: { 'content-type': 'application/json', ...(token ? { authorization: `Bearer ${token}` } : {}) },
    body: body === undefined ? undefined : JSON.stringify(body),
  })
  if (!response.ok) throw new Error(`${method} ${route}: ${response.status} ${await response.text()}`)
  return response.json()
}

const nembrelCall = (command, args) =>
  new Promise((resolve, reject) =>
    execFile(withKeyring[0], [...withKeyring.slice(1), binary, 'call', command, JSON.stringify(args)], { env }, (error, stdout, stderr) =>
      error ? reject(new Error(stderr || error.message)) : resolve(JSON.parse(stdout)),
    ),
  )

const quantile = (values, q) => [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor(values.length * q))]

const port = await freePort()
const dataDir = path.join(root, 'collab')
mkdirSync(dataDir)
const collab = spawn('node', [serverEntry], {
  env: { ...env, NEMBREL_PORT: String(port), NEMBREL_DATA_DIR: dataDir, NEMBREL_LOG_LEVEL: 'warn' },
  detached: true,
  stdio: 'ignore',
})
const url = `http://127.0.0.1:${port}`
let serve = null
let browser = null
try {
  for (let tries = 0; ; tries++) {
    try {
      // The administrator's credentials are written just after the server starts listening.
      if ((await fetch(`${url}/health`)).ok && existsSync(path.join(dataDir, 'admin-credentials.json'))) break
    } catch {}
    if (tries > 150) throw new Error('the collaboration server did not start')
    await new Promise((r) => setTimeout(r, 200))
  }
  const admin = JSON.parse(readFileSync(path.join(dataDir, 'admin-credentials.json'), 'utf8'))
  const { token } = await call(url, null, 'POST', '/auth/login', admin)
  const project = await call(url, token, 'POST', '/api/projects', { name: 'Progetto vivo' })
  const experiment = await call(url, token, 'POST', `/api/projects/${project.id}/experiments`, { title: 'Sotto osservazione' })
  const connection = await nembrelCall('connections_login', { input: { name: 'Laboratorio', url, ...admin } })

  serve = spawn(withKeyring[0], [...withKeyring.slice(1), binary, 'serve', '--port', '0'], { env, detached: true, stdio: ['ignore', 'pipe', 'inherit'] })
  const pageUrl = await new Promise((resolve, reject) => {
    createInterface({ input: serve.stdout }).on('line', (l) => l.startsWith('http://') && resolve(l))
    serve.once('exit', (code) => reject(new Error(`nembrel serve ended (${code})`)))
  })
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  })
  const page = await browser.newPage()
  await page.goto(pageUrl)
  await page.getByRole('button', { name: 'Inizia in locale' }).click()
  await page.waitForURL(/#\/progetti$/)
  await page.evaluate((hash) => (location.hash = hash), `#/progetti/remoto/${connection.id}/${project.id}`)
  await page.getByRole('heading', { name: 'Progetto vivo' }).waitFor()
  // The subscription is sent once the project has loaded; give it a moment to be joined.
  await new Promise((r) => setTimeout(r, 1000))

  const toast = page.locator('.remote-project__toast')
  const latencies = []
  const roundTrips = []
  for (let i = 0; i <= samples; i++) {
    // The watcher is in place before the request leaves.
    await page.evaluate(() => {
      window.__toastShown = new Promise((resolve) => {
        const observer = new MutationObserver(() => {
          if (!document.querySelector('.remote-project__toast')) return
          observer.disconnect()
          resolve(performance.timeOrigin + performance.now())
        })
        observer.observe(document.body, { childList: true, subtree: true })
      })
    })
    const sent = performance.timeOrigin + performance.now()
    await call(url, token, 'POST', `/api/experiments/${experiment.id}/notes`, { body: `Nota ${i}` })
    const answered = performance.timeOrigin + performance.now()
    const at = await page.evaluate(() => window.__toastShown)
    if (i > 0) {
      // The first one warms up the connection and the view's reload path.
      latencies.push(at - sent)
      roundTrips.push(answered - sent)
    }
    await toast.waitFor({ state: 'hidden', timeout: 10_000 })
  }
  console.log(`live notice (${samples} notes)`)
  console.log(`  HTTP note creation round trip: median ${quantile(roundTrips, 0.5).toFixed(1)} ms (baseline)`)
  console.log(`  note created -> notice shown:  median ${quantile(latencies, 0.5).toFixed(1)} ms, p99 ${quantile(latencies, 0.99).toFixed(1)} ms  ratio ${(quantile(latencies, 0.5) / quantile(roundTrips, 0.5)).toFixed(2)}x baseline`)
} finally {
  await browser?.close()
  if (serve) await stop(serve)
  await stop(collab)
  rmSync(root, { recursive: true, force: true })
}
