// Live update benchmark (not a test): the time from a note created on the collaboration server
// (the HTTP request sent by another user) to the notice shown in the open shared project, in
// headless Chromium against `nembrel serve`. Median and p99 over SAMPLES notes (default 50).
//
//   node bench/ui/project_toast.mjs        (NEMBREL_BINARY, NEMBREL_SERVER_ENTRY, SAMPLES)
//
// Baseline from the same run: the round trip of the same HTTP request alone (the answer of the
// note creation), which the notice can never beat.
import { spawn } from 'node:child_process'
import { existsSync, mkdirSync, readFileSync } from 'node:fs'
import { createServer } from 'node:net'
import path from 'node:path'
import { callAsync, launchBrowser, makeProfile, quantile, repo, setting, startLocally, startServe, stop } from './lib/harness.mjs'

const serverEntry = process.env.NEMBREL_SERVER_ENTRY ?? path.join(repo, 'dist-server', 'index.js')
const samples = setting('SAMPLES', 50)

const profile = makeProfile()
const { root, env } = profile

const freePort = () =>
  new Promise((resolve) => {
    const s = createServer().listen(0, '127.0.0.1', () => {
      const { port } = s.address()
      s.close(() => resolve(port))
    })
  })

async function call(url, token, method, route, body) {
  const response = await fetch(`${url}${route}`, {
    method,
    headers: { 'content-type': 'application/json', ...(token ? { authorization: `Bearer ${token}` } : {}) },
    body: body === undefined ? undefined : JSON.stringify(body),
  })
  if (!response.ok) throw new Error(`${method} ${route}: ${response.status} ${await response.text()}`)
  return response.json()
}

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
  const connection = await callAsync(profile, 'connections_login', { input: { name: 'Laboratorio', url, ...admin } })

  serve = await startServe(profile)
  browser = await launchBrowser()
  const page = await browser.newPage()
  await startLocally(page, serve.url)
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
  await serve?.stop()
  await stop(collab)
  profile.dispose()
}
