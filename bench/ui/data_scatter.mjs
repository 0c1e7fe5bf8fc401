// Large chart benchmark (not a test): a scatter of 100,000 points opened in the chart builder,
// in headless Chromium against `nembrel serve`.
//
//   node bench/ui/data_scatter.mjs         (NEMBREL_BINARY, ROWS, RUNS to override)
//
// Measured: from the click on the saved chart's chip (the dataset already selected, its table
// shown) to the first frame in which the builder's canvas has been painted. Baseline from the
// same run: the same for a bar chart of the same dataset (four bars: the same dialog, the same
// pass over the rows, little to draw). Goal: the scatter's first frame within 1 s.
import { callWithInput, call, median, setting, startLocally, withServedApp } from './lib/harness.mjs'
import { table, seedExperiment, openDatasets } from './lib/data.mjs'

const rowCount = setting('ROWS', 100_000)
const runs = setting('RUNS', 5)

function prepare(profile) {
  const seeded = seedExperiment(profile)
  const t = table(rowCount, 5)
  const dataset = callWithInput(profile, 'dataset_create', {
    input: { experimentId: seeded.experimentId, name: 'misure', fileName: 'misure.csv', columns: t.columns, rows: t.rows },
  })
  const chart = (name, chartType, config) =>
    call(profile, 'visualization_create', {
      input: { experimentId: seeded.experimentId, datasetId: dataset.id, name, chartType, config },
    })
  chart('Nuvola', 'scatter', { xColumn: 'temperatura', yColumn: 'pressione', bins: 20 })
  chart('Barre', 'bar', { xColumn: 'gruppo', yColumn: 'massa', bins: 20 })
  return seeded
}

/** Click on the chip named `name` to the first frame with the builder's canvas painted, in ms. */
async function openChart(page, name) {
  await page.locator('[data-testid="visualization-chip"]', { hasText: name }).waitFor()
  return page.evaluate(
    (name) =>
      new Promise((resolve) => {
        const chips = [...document.querySelectorAll('[data-testid="visualization-chip"]')]
        const chip = chips.find((c) => c.textContent.includes(name))
        if (!chip) throw new Error(`no chip ${name} in ${chips.map((c) => c.textContent).join('; ')}`)
        const painted = () => {
          const canvas = document.querySelector('[data-testid="visualization-builder"] [data-testid="chart-view"] canvas')
          if (!canvas || canvas.width === 0) return false
          const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data
          for (let i = 3; i < data.length; i += 16) if (data[i] !== 0) return true
          return false
        }
        const start = performance.now()
        const frame = () => (painted() ? resolve(performance.now() - start) : requestAnimationFrame(frame))
        chip.click()
        requestAnimationFrame(frame)
      }),
    name,
  )
}

async function close(page) {
  await page.locator('[data-testid="visualization-builder"]').getByRole('button', { name: 'Chiudi' }).first().click()
  await page.locator('[data-testid="visualization-builder"]').waitFor({ state: 'detached' })
}

await withServedApp(
  async ({ served, browser, prepared }) => {
    const page = await (await browser.newContext({ viewport: { width: 1280, height: 800 } })).newPage()
    await startLocally(page, served.url)
    const section = await openDatasets(page, prepared)
    await section.getByTestId('dataset-chip').first().click()
    await section.locator('.data-table tbody tr').first().waitFor()
    await section.getByTestId('visualization-chip').first().waitFor()
    // Warm-up: the charting code is fetched by the first chart.
    await openChart(page, 'Barre')
    await close(page)
    const bars = []
    const scatter = []
    for (let i = 0; i < runs; i++) {
      bars.push(await openChart(page, 'Barre'))
      await close(page)
      scatter.push(await openChart(page, 'Nuvola'))
      await close(page)
    }
    const b = median(bars)
    const s = median(scatter)
    console.log(`scatter of ${rowCount} points (${runs} runs, median)`)
    console.log(`  bar chart of the same rows, first frame: ${b.toFixed(0)} ms (baseline)`)
    console.log(`  scatter, first frame:                    ${s.toFixed(0)} ms  ratio ${(s / b).toFixed(2)}x baseline, ${(s / 1000).toFixed(2)} of the 1 s goal`)
  },
  { prepare },
)
