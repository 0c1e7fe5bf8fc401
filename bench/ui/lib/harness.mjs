// What every browser benchmark needs: a fresh profile with the real keyring in its own D-Bus
// session, `nembrel serve` on it, `nembrel call` / `nembrel stdio` against the same data, and
// Debian's Chromium driven by Playwright. Each benchmark keeps only what it measures.
import { execFile, execFileSync, spawn } from 'node:child_process'
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs'
import { createRequire } from 'node:module'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { createInterface } from 'node:readline'
import { fileURLToPath } from 'node:url'

export const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..', '..')
export const binary = process.env.NEMBREL_BINARY ?? path.join(repo, 'build', 'nembrel')
const { chromium } = createRequire(path.join(repo, 'e2e', 'package.json'))('@playwright/test')

/** The prefix that runs a program inside its own D-Bus session with the keyring unlocked. */
export const withKeyring = ['dbus-run-session', '--', 'bash', path.join(repo, 'scripts', 'with-keyring')]

/** A numeric setting from the environment, or its default. */
export const setting = (name, fallback) => Number(process.env[name] ?? fallback)

export const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]
export const quantile = (values, q) =>
  [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor(values.length * q))]

/**
 * A new, empty HOME under a temporary folder, with no display or session bus of the caller's
 * leaking in. `dispose()` removes it.
 */
export function makeProfile() {
  const root = mkdtempSync(path.join(tmpdir(), 'nembrel-bench-'))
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
  return { root, home, env, dispose: () => rmSync(root, { recursive: true, force: true }) }
}

/** Starts a program with the keyring in its own process group (so `stop` ends all of it). */
export function spawnWithKeyring(profile, argv, options = {}) {
  return spawn(withKeyring[0], [...withKeyring.slice(1), ...argv], {
    env: profile.env,
    detached: true,
    stdio: ['ignore', 'pipe', 'inherit'],
    ...options,
  })
}

/** Ends a process group started here; resolves once its leader has exited. */
export function stop(child) {
  return new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) return resolve()
    child.once('exit', resolve)
    try {
      process.kill(-child.pid, 'SIGTERM')
    } catch {
      resolve()
    }
  })
}

/** `nembrel call` on the profile, synchronously; the parsed result. */
export function call(profile, command, args = {}) {
  const [program, ...argv] = [...withKeyring, binary, 'call', command, JSON.stringify(args)]
  return JSON.parse(execFileSync(program, argv, { env: profile.env, maxBuffer: 1 << 30 }).toString())
}

/** `nembrel call` with the arguments on standard input, for tables too large for a command line. */
export function callWithInput(profile, command, args) {
  const [program, ...argv] = [...withKeyring, binary, 'call', command, '-']
  return JSON.parse(
    execFileSync(program, argv, { env: profile.env, input: JSON.stringify(args), maxBuffer: 1 << 30 }).toString(),
  )
}

/** `nembrel call` on the profile without blocking the benchmark's own loop. */
export function callAsync(profile, command, args = {}) {
  const [program, ...argv] = [...withKeyring, binary, 'call', command, JSON.stringify(args)]
  return new Promise((resolve, reject) =>
    execFile(program, argv, { env: profile.env, maxBuffer: 1 << 30 }, (error, stdout, stderr) =>
      error ? reject(new Error(stderr || error.message)) : resolve(JSON.parse(stdout)),
    ),
  )
}

/** Resolves with the first line of `child`'s output that `test` accepts. */
export function firstLine(child, test, what = 'the process') {
  return new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).on('line', (line) => test(line) && resolve(line))
    child.once('exit', (code) => reject(new Error(`${what} ended (${code})`)))
  })
}

/** `nembrel serve` on the profile; resolves once it printed its address. */
export async function startServe(profile) {
  const child = spawnWithKeyring(profile, [binary, 'serve', '--port', '0'])
  try {
    const url = await firstLine(child, (l) => l.startsWith('http://'), 'nembrel serve')
    return { child, url, stop: () => stop(child) }
  } catch (error) {
    await stop(child)
    throw error
  }
}

export function launchBrowser() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  })
}

/** Opens the served address and takes the first start's local path to the projects list. */
export async function startLocally(page, url) {
  await page.goto(url)
  await page.getByRole('button', { name: 'Inizia in locale' }).click()
  await page.waitForURL(/#\/progetti$/)
}

/**
 * The usual frame of a benchmark: a fresh profile, `nembrel serve` on it (unless `serve` is
 * false), one browser; everything is ended and removed whatever `body` does.
 * `prepare(profile)` runs before `serve` starts (for data written with `nembrel call`).
 */
export async function withServedApp(body, { serve = true, prepare } = {}) {
  const profile = makeProfile()
  let served = null
  let browser = null
  try {
    const prepared = prepare ? await prepare(profile) : undefined
    if (serve) served = await startServe(profile)
    browser = await launchBrowser()
    return await body({ profile, served, browser, prepared })
  } finally {
    await browser?.close()
    if (served) await served.stop()
    profile.dispose()
  }
}
