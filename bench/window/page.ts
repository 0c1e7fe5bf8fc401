// Runs inside the window (added by the harness): the calls go through the interface's own
// WebKit transport, so they take the path every command of the page takes. Reports to the
// harness over its "bench" message handler.
import { createWebKitTransport } from '../../ui/src/shell/transport'
import { makeRows, columns, ROUNDS } from './table.mjs'

interface BenchWindow {
  webkit: { messageHandlers: { bench: { postMessage(message: string): void } } }
}
const harness = (window as unknown as BenchWindow).webkit.messageHandlers.bench

async function run(): Promise<void> {
  // A window object of its own: the page's event hook stays the page's.
  const transport = createWebKitTransport({})
  const call = (command: string, args: Record<string, unknown>) =>
    transport.call(command, args) as Promise<Record<string, unknown>>
  const line = await call('research_line_create', { input: { name: 'bench' } })
  const project = await call('project_create', {
    input: { name: 'bench', researchLineId: line.id },
  })
  const experiment = await call('experiment_create', {
    input: { projectId: project.id, title: 'bench' },
  })
  const rows = makeRows()
  for (let round = 0; round < ROUNDS; round++) {
    harness.postMessage('begin')
    let start = performance.now()
    const created = await call('dataset_create', {
      input: { experimentId: experiment.id, name: 'grande', fileName: 'grande.csv', columns, rows },
    })
    const createMs = performance.now() - start
    harness.postMessage('end:dataset_create')
    harness.postMessage('begin')
    start = performance.now()
    const got = await call('dataset_get', { id: created.id })
    const getMs = performance.now() - start
    harness.postMessage('end:dataset_get')
    const version = got.latestVersion as { rows_json: string } | null
    harness.postMessage(
      `result:${JSON.stringify({ createMs, getMs, bytes: version?.rows_json.length ?? 0 })}`,
    )
  }
}

run().then(
  () => harness.postMessage('quit'),
  (error: unknown) => {
    harness.postMessage(`result:${JSON.stringify({ error: String(error) })}`)
    harness.postMessage('quit')
  },
)
