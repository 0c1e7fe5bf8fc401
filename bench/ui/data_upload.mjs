// Large file import benchmark (not a test): a CSV of about 50 MB (500,000 rows x 10 columns)
// chosen in an experiment's dataset section, in headless Chromium against `nembrel serve`.
//
//   node bench/ui/data_upload.mjs          (NEMBREL_BINARY, ROWS, RUNS to override)
//
// Measured: from the file input's change event to the dataset's chip shown with its row count
// (one frame painted), and every main-thread task longer than 50 ms in that time (Long Tasks
// API). Baseline from the same run: papaparse reading the same file in Node, then
// `dataset_create` of the same table through `nembrel stdio` (a process already started, on a
// profile of its own). Goals: ratio at most 1.5; no main-thread task over 200 ms.
import { readFileSync, writeFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import path from 'node:path'
import { createInterface } from 'node:readline'
import { binary, makeProfile, median, repo, setting, spawnWithKeyring, startLocally, stop, withServedApp } from './lib/harness.mjs'
import { COLUMNS, openDatasets, random, row, seedExperiment } from './lib/data.mjs'

const Papa = createRequire(path.join(repo, 'ui', 'package.json'))('papaparse')
const rowCount = setting('ROWS', 500_000)
const runs = setting('RUNS', 1)

function writeCsv(file) {
  const next = random(7)
  const lines = [COLUMNS.join(',')]
  for (let i = 0; i < rowCount; i++) lines.push(row(i, next).join(','))
  writeFileSync(file, lines.join('\n') + '\n')
}

/** papaparse in Node plus `dataset_create` through a running `nembrel stdio`, in ms. */
async function baseline(file) {
  const profile = makeProfile()
  // Seeded first: the first command creates the database and its key.
  const { experimentId } = seedExperiment(profile)
  const child = spawnWithKeyring(profile, [binary, 'stdio'], { stdio: ['pipe', 'pipe', 'inherit'] })
  try {
    const answers = new Map()
    const waiting = new Map()
    createInterface({ input: child.stdout, crlfDelay: Infinity }).on('line', (line) => {
      const reply = JSON.parse(line)
      if (reply.id === undefined) return
      const settle = waiting.get(reply.id)
      if (settle) settle(reply)
      else answers.set(reply.id, reply)
    })
    let nextId = 1
    const send = (cmd, args) => {
      const id = nextId++
      return new Promise((resolve, reject) => {
        waiting.set(id, (reply) => (reply.ok ? resolve(reply.result) : reject(new Error(reply.error))))
        child.stdin.write(JSON.stringify({ id, cmd, args }) + '\n')
      })
    }
    await send('db_health', {})
    const t0 = performance.now()
    const parsed = Papa.parse(readFileSync(file, 'utf8'), { delimiter: ',', header: false, dynamicTyping: false, skipEmptyLines: true })
    const [columns, ...rows] = parsed.data
    const parsedAt = performance.now()
    const created = await send('dataset_create', {
      input: { experimentId, name: 'misure', fileName: path.basename(file), columns, rows },
    })
    const end = performance.now()
    if (created.latestVersion.row_count !== rowCount) throw new Error(`stored ${created.latestVersion.row_count} rows`)
    return { total: end - t0, parse: parsedAt - t0 }
  } finally {
    child.stdin.end()
    await stop(child)
    profile.dispose()
  }
}

/** Chooses the file in the page; the time to the chip and the long tasks meanwhile. */
async function inPage(page, section, file) {
  await page.evaluate((rows) => {
    window.__upload = new Promise((resolve) => {
      const tasks = []
      new PerformanceObserver((list) => {
        for (const entry of list.getEntries()) tasks.push({ start: entry.startTime, duration: entry.duration })
      }).observe({ type: 'longtask' })
      let start = null
      document.addEventListener('change', () => (start ??= performance.now()), { capture: true, once: true })
      const observer = new MutationObserver(() => {
        const chip = [...document.querySelectorAll('[data-testid="dataset-chip"]')].find((c) =>
          c.textContent.includes(`${rows} righe`),
        )
        if (!chip || start === null) return
        observer.disconnect()
        requestAnimationFrame(() =>
          requestAnimationFrame(() => {
            const end = performance.now()
            // The tasks are reported a little after they end.
            setTimeout(() => resolve({ ms: end - start, tasks: tasks.filter((t) => t.start + t.duration >= start) }), 500)
          }),
        )
      })
      observer.observe(document.body, { subtree: true, childList: true, characterData: true })
    })
  }, rowCount)
  await section.getByTestId('dataset-upload').setInputFiles(file)
  return page.evaluate(() => window.__upload)
}

await withServedApp(
  async ({ profile, served, browser, prepared }) => {
    const file = path.join(profile.root, 'misure.csv')
    writeCsv(file)
    const mb = readFileSync(file).length / 1e6
    const base = []
    for (let i = 0; i < runs; i++) base.push(await baseline(file))

    const page = await (await browser.newContext({ viewport: { width: 1280, height: 800 } })).newPage()
    await startLocally(page, served.url)
    const results = []
    for (let i = 0; i < runs; i++) {
      // Each run starts from an empty section in a freshly loaded page.
      await page.evaluate(async (id) => {
        for (const d of await window.nembrel.datasets.listSummaries(id)) await window.nembrel.datasets.delete(d.id)
      }, prepared.experimentId)
      await page.reload()
      const section = await openDatasets(page, prepared)
      results.push(await inPage(page, section, file))
    }
    const b = median(base.map((r) => r.total))
    const m = median(results.map((r) => r.ms))
    const tasks = results.flatMap((r) => r.tasks)
    const longest = tasks.reduce((max, t) => Math.max(max, t.duration), 0)
    console.log(`dataset upload, ${rowCount} rows x ${COLUMNS.length} columns, ${mb.toFixed(1)} MB (${runs} runs, median)`)
    console.log(`  papaparse in Node + dataset_create through stdio: ${b.toFixed(0)} ms (baseline; parse ${median(base.map((r) => r.parse)).toFixed(0)} ms)`)
    console.log(`  file chosen -> chip shown: ${m.toFixed(0)} ms  ratio ${(m / b).toFixed(2)}x baseline (goal <= 1.5)`)
    console.log(`  main-thread tasks over 50 ms: ${tasks.length}, longest ${longest.toFixed(0)} ms (goal: none over 200 ms)`)
    const over = tasks.filter((t) => t.duration > 200).map((t) => `${t.duration.toFixed(0)} ms`)
    if (over.length) console.log(`  over 200 ms: ${over.join(', ')}`)
  },
  { prepare: seedExperiment },
)
