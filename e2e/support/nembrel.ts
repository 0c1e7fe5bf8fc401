// Starting and stopping the real `nembrel` for a test. Each test gets a profile: a fresh temporary
// HOME with its own data and config folders, so the store, the keyring and the page's storage
// start empty. Processes run inside a private D-Bus session with an unlocked gnome-keyring
// (scripts/with-keyring), so the database key goes through the real Secret Service.
import { execFile, spawn, type ChildProcess } from 'node:child_process'
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { createInterface } from 'node:readline'

export const repoRoot = path.resolve(__dirname, '..', '..')

/** The executable under test: NEMBREL_BINARY, or the test command's build/nembrel. */
export const binary = process.env.NEMBREL_BINARY ?? path.join(repoRoot, 'build', 'nembrel')

/** The collaboration server bundle that the server wizard starts. */
export const serverEntry =
  process.env.NEMBREL_SERVER_ENTRY ?? path.join(repoRoot, 'dist-server', 'index.js')

const withKeyring = path.join(repoRoot, 'scripts', 'with-keyring')

export interface Profile {
  root: string
  home: string
  env: NodeJS.ProcessEnv
}

export function makeProfile(): Profile {
  const root = mkdtempSync(path.join(tmpdir(), 'nembrel-e2e-'))
  const home = path.join(root, 'home')
  const env: NodeJS.ProcessEnv = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: path.join(home, '.local', 'share'),
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
    NEMBREL_SERVER_ENTRY: serverEntry,
  }
  // Nothing of the caller's desktop session may leak in: no display, no session bus.
  for (const name of ['DISPLAY', 'WAYLAND_DISPLAY', 'XAUTHORITY', 'DBUS_SESSION_BUS_ADDRESS', 'NEMBREL_KEYRING']) {
    delete env[name]
  }
  for (const dir of [env.XDG_DATA_HOME!, env.XDG_CONFIG_HOME!, env.XDG_CACHE_HOME!]) {
    mkdirSync(dir, { recursive: true })
  }
  return { root, home, env }
}

/** `argv` run inside its own D-Bus session with the profile's keyring unlocked. */
export function inKeyringSession(argv: string[]): string[] {
  return ['dbus-run-session', '--', 'bash', withKeyring, ...argv]
}

/** Runs `nembrel call COMMAND ARGS` on the profile's store and returns the parsed result. */
export function nembrelCall(profile: Profile, command: string, args: object = {}): Promise<unknown> {
  const [program, ...argv] = inKeyringSession([binary, 'call', command, JSON.stringify(args)])
  return new Promise((resolve, reject) => {
    execFile(program, argv, { env: profile.env, timeout: 30_000 }, (error, stdout, stderr) => {
      if (error) reject(new Error(`nembrel call ${command} failed: ${stderr || error.message}`))
      else resolve(JSON.parse(stdout))
    })
  })
}

/** Starts `argv` in a process group of its own, so the whole tree can be stopped by its id. */
export function startGroup(argv: string[], env: NodeJS.ProcessEnv, cwd?: string): ChildProcess {
  const [program, ...args] = argv
  return spawn(program, args, { env, cwd, detached: true, stdio: ['ignore', 'pipe', 'pipe'] })
}

/** Resolves with the first stdout line matching `pattern`; rejects on exit or timeout. */
export function waitForLine(child: ChildProcess, pattern: RegExp, timeoutMs = 30_000): Promise<string> {
  let stderr = ''
  child.stderr?.on('data', (chunk: Buffer) => (stderr += chunk.toString()))
  return new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout! })
    const timer = setTimeout(() => fail(`no line matching ${pattern} within ${timeoutMs} ms`), timeoutMs)
    function fail(why: string): void {
      clearTimeout(timer)
      lines.close()
      reject(new Error(`${why}\nstderr:\n${stderr}`))
    }
    lines.on('line', (line) => {
      if (!pattern.test(line)) return
      clearTimeout(timer)
      resolve(line)
    })
    child.once('exit', (code, signal) => fail(`exited (${code ?? signal}) before printing the line`))
  })
}

/** Resolves with the exit code once `child` has ended (null when killed by a signal). */
export function exited(child: ChildProcess): Promise<number | null> {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve(child.exitCode)
  return new Promise((resolve) => child.once('exit', (code) => resolve(code)))
}

export interface Served {
  /** The URL printed by `nembrel serve`, token included. */
  url: string
  /** http://127.0.0.1:PORT */
  origin: string
  port: number
  token: string
  process: ChildProcess
}

// The token rides in the fragment, which the browser keeps to the page and never sends.
const urlLine = /^http:\/\/127\.0\.0\.1:(\d+)\/#([0-9a-f]{64})$/

/** `nembrel serve --port 0` on the profile, once it listens. */
export async function startServe(profile: Profile): Promise<Served> {
  const child = startGroup(inKeyringSession([binary, 'serve', '--port', '0']), profile.env)
  const url = await waitForLine(child, urlLine)
  const [, port, token] = urlLine.exec(url)!
  return { url, origin: `http://127.0.0.1:${port}`, port: Number(port), token, process: child }
}

/** Asks a process group to stop, and kills it when it does not within `graceMs`. */
export async function stopGroup(child: ChildProcess, graceMs = 10_000): Promise<number | null> {
  if (child.pid === undefined) return null
  const done = exited(child)
  signalGroup(child.pid, 'SIGTERM')
  const timer = setTimeout(() => signalGroup(child.pid!, 'SIGKILL'), graceMs)
  const code = await done
  clearTimeout(timer)
  return code
}

function signalGroup(pgid: number, signal: NodeJS.Signals): void {
  try {
    process.kill(-pgid, signal)
  } catch {
    // Already gone.
  }
}

/**
 * The processes started for this profile that outlived their parents: the collaboration server
 * started by the wizard (it runs in a process group of its own, and keeps running after the app
 * by design) and the keyring daemon (it detaches itself). They are recognised by the profile's
 * HOME in their environment, a temporary path no other process has. With `name`, only the
 * processes whose command name (/proc/PID/comm) is `name`.
 */
export function profileProcesses(profile: Profile, name?: string): number[] {
  const marker = Buffer.from(`\0HOME=${profile.home}\0`)
  const pids: number[] = []
  for (const entry of readdirSync('/proc')) {
    const pid = Number(entry)
    if (!Number.isInteger(pid) || pid === process.pid) continue
    try {
      const environ = Buffer.concat([Buffer.from([0]), readFileSync(`/proc/${pid}/environ`)])
      if (!environ.includes(marker)) continue
      if (name === undefined || readFileSync(`/proc/${pid}/comm`, 'utf8').trim() === name) pids.push(pid)
    } catch {
      // Ended meanwhile, or not readable: not ours either way.
    }
  }
  return pids
}

/** Ends whatever still runs for the profile, then removes its folders. */
export async function disposeProfile(profile: Profile): Promise<void> {
  for (const signal of ['SIGTERM', 'SIGKILL'] as const) {
    const pids = profileProcesses(profile)
    if (pids.length === 0) break
    for (const pid of pids) {
      try {
        process.kill(pid, signal)
      } catch {
        // Already gone.
      }
    }
    await new Promise((resolve) => setTimeout(resolve, 1_000))
  }
  if (existsSync(profile.root)) rmSync(profile.root, { recursive: true, force: true })
}
