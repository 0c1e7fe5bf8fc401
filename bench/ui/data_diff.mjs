// Version comparison benchmark (not a test): two stored versions of 100,000 rows x 10 columns
// compared by the dataset section's worker, in headless Chromium against `nembrel serve`.
//
//   node bench/ui/data_diff.mjs            (NEMBREL_BINARY, ROWS, RUNS to override)
//
// Measured: from handing the two stored JSON texts to a new comparison worker (the built one the
// interface ships) to its answer back in the page, for a new version with 1% of its rows
// changed and for one with every row changed. Baseline from the same run: JSON.parse of the same
// two texts in the page, the cost a comparison that reads both tables whole cannot avoid.
// Goal: at most 1 s.
import { readdirSync } from 'node:fs'
import path from 'node:path'
import { callWithInput, median, repo, setting, startLocally, withServedApp } from './lib/harness.mjs'
import { table, seedExperiment } from './lib/data.mjs'

const rowCount = setting('ROWS', 100_000)
const runs = setting('RUNS', 5)
const worker = readdirSync(path.join(repo, 'ui', 'dist', 'assets')).find((f) => /^diffWorker-.*\.js$/.test(f))
if (!worker) throw new Error('no built comparison worker: build the interface first')

function prepare(profile) {
  const seeded = seedExperiment(profile)
  const first = table(rowCount, 3)
  // A typical new version: one row in a hundred with one changed reading.
  const few = first.rows.map((r, i) => (i % 100 === 0 ? [...r.slice(0, 3), String(Number(r[3]) + 1), ...r.slice(4)] : r))
  const every = table(rowCount, 4).rows
  const created = callWithInput(profile, 'dataset_create', {
    input: { experimentId: seeded.experimentId, name: 'misure', fileName: 'misure.csv', columns: first.columns, rows: first.rows },
  })
  const add = (rows, note) =>
    callWithInput(profile, 'dataset_add_version', {
      input: { datasetId: created.id, fileName: 'misure.csv', columns: first.columns, rows, note },
    }).id
  return {
    ...seeded,
    v1: created.latestVersion.id,
    few: add(few, '1% cambiato'),
    every: add(every, 'tutto cambiato'),
  }
}

await withServedApp(
  async ({ served, browser, prepared }) => {
    const page = await browser.newPage()
    await startLocally(page, served.url)
    const measure = (newerId) =>
      page.evaluate(
        async ({ olderId, newerId, worker, runs }) => {
          const pick = ({ columns_json, rows_json }) => ({ columns_json, rows_json })
          const older = pick(await window.nembrel.datasets.getVersion(olderId))
          const newer = pick(await window.nembrel.datasets.getVersion(newerId))
          const times = []
          const parses = []
          let counts = null
          for (let i = 0; i <= runs; i++) {
            const t0 = performance.now()
            const reply = await new Promise((resolve, reject) => {
              const w = new Worker(`/assets/${worker}`, { type: 'module' })
              w.onmessage = (e) => (w.terminate(), resolve(e.data))
              w.onerror = (e) => (w.terminate(), reject(new Error(e.message)))
              w.postMessage({ older, newer })
            })
            const t1 = performance.now()
            if (!reply.ok) throw new Error(reply.message)
            counts = [reply.diff.rowsModified, reply.diff.rowsAdded, reply.diff.rowsRemoved]
            const p0 = performance.now()
            JSON.parse(older.rows_json)
            JSON.parse(newer.rows_json)
            const p1 = performance.now()
            // The first round warms up the worker's code.
            if (i > 0) (times.push(t1 - t0), parses.push(p1 - p0))
          }
          return { times, parses, counts, mb: (older.rows_json.length + newer.rows_json.length) / 1e6 }
        },
        { olderId: prepared.v1, newerId, worker, runs },
      )
    console.log(`version comparison, ${rowCount} rows x 10 columns (${runs} runs, median)`)
    for (const [label, id] of [['1% of rows changed', prepared.few], ['every row changed', prepared.every]]) {
      const r = await measure(id)
      const t = median(r.times)
      const p = median(r.parses)
      console.log(`  ${label} (${r.counts[0]} modified, ${r.mb.toFixed(1)} MB of JSON):`)
      console.log(`    JSON.parse of both versions in the page: ${p.toFixed(0)} ms (baseline)`)
      console.log(`    comparison in the worker, answer back:   ${t.toFixed(0)} ms  ratio ${(t / p).toFixed(2)}x baseline, ${(t / 1000).toFixed(2)} of the 1 s goal`)
    }
  },
  { prepare },
)
