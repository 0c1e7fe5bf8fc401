// dataset_create of a 50 MB table and dataset_get of it: through the desktop window (the real
// window under Xvfb, the calls made by page JavaScript through the interface's transport)
// against the same calls through `nembrel stdio` from this process. Prints the best round of
// each, the ratio window/stdio (goal <= 1.3) and the longest the window's GTK main loop went
// without a turn while the calls ran (goal < 100 ms).
//
//   node bench/window/run.mjs HARNESS NEMBREL     (run by `make bench` as build/bench/bench_window)
import { spawn } from 'node:child_process'
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { createInterface } from 'node:readline'
import { fileURLToPath } from 'node:url'
import { columns, makeRows, ROUNDS } from './table.mjs'

const here = path.dirname(fileURLToPath(import.meta.url))
const repo = path.resolve(here, '..', '..')
const [harness, binary] = process.argv.slice(2)
if (!harness || !binary) {
  console.error('usage: node run.mjs HARNESS NEMBREL')
  process.exit(2)
}
const withKeyring = path.join(repo, 'scripts', 'with-keyring')
const scratch = mkdtempSync(path.join(tmpdir(), 'nembrel-bench-window-'))

function profileEnv(name) {
  const home = path.join(scratch, name)
  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: path.join(home, '.local', 'share'),
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
  }
  for (const key of ['DISPLAY', 'WAYLAND_DISPLAY', 'XAUTHORITY', 'DBUS_SESSION_BUS_ADDRESS', 'NEMBREL_KEYRING'])
    delete env[key]
  for (const dir of [env.XDG_DATA_HOME, env.XDG_CONFIG_HOME, env.XDG_CACHE_HOME]) mkdirSync(dir, { recursive: true })
  return env
}

function run(program, args, options) {
  return new Promise((resolve, reject) => {
    const child = spawn(program, args, options)
    let stdout = ''
    child.stdout.on('data', (chunk) => (stdout += chunk))
    child.once('error', reject)
    child.once('exit', (code) => (code === 0 ? resolve(stdout) : reject(new Error(`${program} ended with ${code}`))))
  })
}

// The page script: page.ts with the interface's transport bundled in.
async function bundlePage() {
  const out = path.join(scratch, 'page.js')
  await run(
    path.join(repo, 'ui', 'node_modules', '.bin', 'esbuild'),
    [path.join(here, 'page.ts'), '--bundle', '--format=iife', '--target=es2022', `--outfile=${out}`, '--log-level=warning'],
    { stdio: ['ignore', 'pipe', 'inherit'] },
  )
  return out
}

async function startDisplay(env) {
  const child = spawn(
    'xvfb-run',
    ['-a', '-s', '-screen 0 1280x800x24 -nolisten tcp', 'bash', '-c', 'echo "$DISPLAY $XAUTHORITY"; read -r _'],
    { env, stdio: ['pipe', 'pipe', 'inherit'] },
  )
  const line = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).once('line', resolve)
    child.once('exit', (code) => reject(new Error(`xvfb-run ended (${code})`)))
  })
  const [DISPLAY, XAUTHORITY] = line.trim().split(' ')
  return {
    env: { DISPLAY, XAUTHORITY },
    close: () => new Promise((resolve) => (child.once('exit', resolve), child.stdin.end())),
  }
}

async function benchWindow() {
  const script = await bundlePage()
  const env = profileEnv('window')
  const display = await startDisplay(env)
  try {
    const stdout = await run('dbus-run-session', ['--', 'bash', withKeyring, harness, script], {
      env: { ...env, ...display.env },
      stdio: ['ignore', 'pipe', 'inherit'],
    })
    const rounds = []
    const gap = {}
    for (const line of stdout.split('\n')) {
      if (line.startsWith('loop-gap-ms ')) {
        const [, label, ms] = line.split(' ')
        gap[label] = Math.max(gap[label] ?? 0, Number(ms))
      }
      else if (line.startsWith('{')) {
        const round = JSON.parse(line)
        if (round.error) throw new Error(`the page failed: ${round.error}`)
        rounds.push(round)
      }
    }
    if (rounds.length !== ROUNDS) throw new Error(`the page reported ${rounds.length} rounds:\n${stdout}`)
    return { rounds, gap }
  } finally {
    await display.close()
  }
}

// One `nembrel stdio`, answered line by line; the reply is parsed as the page parses its own.
async function benchStdio() {
  const child = spawn('dbus-run-session', ['--', 'bash', withKeyring, binary, 'stdio'], {
    env: profileEnv('stdio'),
    stdio: ['pipe', 'pipe', 'inherit'],
  })
  const waiting = new Map()
  let parts = []
  child.stdout.on('data', (chunk) => {
    let from = 0
    for (let nl = chunk.indexOf(10); nl !== -1; nl = chunk.indexOf(10, from)) {
      parts.push(chunk.subarray(from, nl))
      const message = JSON.parse(Buffer.concat(parts).toString('utf8'))
      parts = []
      from = nl + 1
      waiting.get(message.id)?.(message)
      waiting.delete(message.id)
    }
    if (from < chunk.length) parts.push(chunk.subarray(from))
  })
  let counter = 0
  const call = (cmd, args) =>
    new Promise((resolve, reject) => {
      const id = ++counter
      waiting.set(id, (m) => (m.ok ? resolve(m.result) : reject(new Error(m.error))))
      child.stdin.write(JSON.stringify({ id, cmd, args }) + '\n')
    })
  try {
    const line = await call('research_line_create', { input: { name: 'bench' } })
    const project = await call('project_create', { input: { name: 'bench', researchLineId: line.id } })
    const experiment = await call('experiment_create', { input: { projectId: project.id, title: 'bench' } })
    const rows = makeRows()
    const rounds = []
    for (let round = 0; round < ROUNDS; round++) {
      let start = performance.now()
      const created = await call('dataset_create', {
        input: { experimentId: experiment.id, name: 'grande', fileName: 'grande.csv', columns, rows },
      })
      const createMs = performance.now() - start
      start = performance.now()
      const got = await call('dataset_get', { id: created.id })
      const getMs = performance.now() - start
      rounds.push({ createMs, getMs, bytes: got.latestVersion?.rows_json.length ?? 0 })
    }
    return { rounds }
  } finally {
    child.stdin.end()
    await new Promise((resolve) => child.once('exit', resolve))
  }
}

const best = (rounds, key) => Math.min(...rounds.map((r) => r[key]))
try {
  const stdio = await benchStdio()
  const window = await benchWindow()
  if (window.rounds[0].bytes !== stdio.rounds[0].bytes || !stdio.rounds[0].bytes)
    throw new Error('the two sides read back different tables')
  console.log(`table: ${(stdio.rounds[0].bytes / 1e6).toFixed(1)} MB of rows_json, best of ${ROUNDS} rounds`)
  for (const [name, key] of [['dataset_create', 'createMs'], ['dataset_get', 'getMs']]) {
    const w = best(window.rounds, key)
    const s = best(stdio.rounds, key)
    console.log(`${name}: window ${w.toFixed(0)} ms, stdio ${s.toFixed(0)} ms, ratio ${(w / s).toFixed(2)} (goal <= 1.3)`)
  }
  const w = best(window.rounds, 'createMs') + best(window.rounds, 'getMs')
  const s = best(stdio.rounds, 'createMs') + best(stdio.rounds, 'getMs')
  console.log(`both: ratio window/stdio ${(w / s).toFixed(2)} (goal <= 1.3)`)
  for (const [label, ms] of Object.entries(window.gap))
    console.log(`longest GTK main loop gap during ${label}: ${ms.toFixed(1)} ms (goal < 100 ms while a reply is delivered)`)
} finally {
  rmSync(scratch, { recursive: true, force: true })
}
