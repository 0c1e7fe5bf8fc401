// Project view benchmark (not a test): a project of 1,000 experiments and 20,000 notes in
// headless Chromium against `nembrel serve`.
//
//   node bench/ui/project_board.mjs        (NEMBREL_BINARY, RUNS, EXPERIMENTS, NOTES to override)
//
// Measured: the time from the route change to the board drawn (each column's first window of
// cards, the dashboard shown, one frame painted). Baseline from the same run: the same three commands
// the view sends (project_get, experiment_list, dashboard_summary), sent together as the view
// sends them, through the same bridge from the same page, with nothing drawn. Goal: ratio at
// most 1.5. The same commands sent one after the other are printed too, for comparison with
// openings that wait for each answer before the next request.
import { median, setting, startLocally, withServedApp } from './lib/harness.mjs'

const runs = setting('RUNS', 7)
const experimentCount = setting('EXPERIMENTS', 1000)
const noteCount = setting('NOTES', 20000)

await withServedApp(async ({ served, browser }) => {
  const page = await (await browser.newContext({ viewport: { width: 1280, height: 800 } })).newPage()
  await startLocally(page, served.url)

  // The data goes in through the page's own bridge, as the interface would send it.
  const started = performance.now()
  const projectId = await page.evaluate(
    async ({ experimentCount, noteCount }) => {
      const api = window.nembrel
      const [line] = await api.researchLines.list()
      const project = await api.projects.create({ name: 'Banco di prova', researchLineId: line.id })
      const statuses = ['pianificato', 'in_corso', 'concluso', 'archiviato']
      const ids = []
      for (let i = 0; i < experimentCount; i++) {
        const e = await api.experiments.create({
          projectId: project.id,
          title: `Esperimento ${i + 1}`,
          hypothesis: i % 3 === 0 ? `Ipotesi numero ${i + 1}, abbastanza lunga da andare a capo nella scheda` : undefined,
        })
        if (i % 4 !== 0) await api.experiments.update({ id: e.id, title: e.title, hypothesis: e.hypothesis ?? undefined, status: statuses[i % 4] })
        ids.push(e.id)
      }
      for (let n = 0; n < noteCount; n++)
        await api.notes.create({ experimentId: ids[n % ids.length], body: `Nota ${n + 1}: misura registrata` })
      return project.id
    },
    { experimentCount, noteCount },
  )
  console.log(`data: ${experimentCount} experiments, ${noteCount} notes in ${((performance.now() - started) / 1000).toFixed(0)} s`)

  const commandsOnly = () =>
    page.evaluate(async (id) => {
      const t0 = performance.now()
      await Promise.all([
        window.nembrel.projects.get(id),
        window.nembrel.experiments.list(id),
        window.nembrel.dashboard.summary(id),
      ])
      return performance.now() - t0
    }, projectId)

  const commandsInTurn = () =>
    page.evaluate(async (id) => {
      const t0 = performance.now()
      await window.nembrel.projects.get(id)
      await window.nembrel.experiments.list(id)
      await window.nembrel.dashboard.summary(id)
      return performance.now() - t0
    }, projectId)

  const routeToBoard = () =>
    page.evaluate(
      ({ id, expected }) =>
        new Promise((resolve) => {
          // Drawn: the dashboard, and every column with all its cards or its first window and
          // the button that draws the rest as it scrolls into view.
          const done = () => {
            const columns = [...document.querySelectorAll('.experiment-board__column')]
            const total = columns.reduce((sum, c) => sum + Number(c.dataset.count), 0)
            return (
              document.querySelector('.project-dashboard') !== null &&
              total === expected &&
              columns.every(
                (c) =>
                  c.querySelector('.experiment-board__more') !== null ||
                  c.querySelectorAll('.experiment-card').length === Number(c.dataset.count),
              )
            )
          }
          const t0 = performance.now()
          const observer = new MutationObserver(() => {
            if (!done()) return
            observer.disconnect()
            requestAnimationFrame(() => requestAnimationFrame(() => resolve(performance.now() - t0)))
          })
          observer.observe(document.body, { childList: true, subtree: true })
          location.hash = `#/progetti/${id}`
        }),
      { id: projectId, expected: experimentCount },
    )

  const leave = async () => {
    await page.evaluate(() => (location.hash = '#/progetti'))
    await page.getByRole('heading', { name: 'Nessun progetto selezionato' }).waitFor()
  }

  // Warm-up: the view's code is loaded on first navigation, and the store's pages get cached.
  await routeToBoard()
  await leave()
  await commandsOnly()
  await commandsInTurn()
  const rendered = []
  const baseline = []
  const inTurn = []
  for (let i = 0; i < runs; i++) {
    baseline.push(await commandsOnly())
    inTurn.push(await commandsInTurn())
    await leave()
    rendered.push(await routeToBoard())
    await leave()
  }
  const b = median(baseline)
  const r = median(rendered)
  console.log(`project board (${runs} runs, median)`)
  console.log(`  three commands together, no drawing: ${b.toFixed(0)} ms (baseline)`)
  console.log(`  three commands one after the other, no drawing: ${median(inTurn).toFixed(0)} ms`)
  console.log(`  route change to board drawn: ${r.toFixed(0)} ms  ratio ${(r / b).toFixed(2)}x baseline (goal <= 1.5)`)
})
