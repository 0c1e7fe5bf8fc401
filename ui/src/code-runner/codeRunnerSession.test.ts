import { describe, expect, it, vi } from 'vitest'
import type { CodeEditor } from './codeEditor'
import { createCodeRunnerSession, type CodeRunnerApi } from './codeRunnerSession'
import type { RunOutputEvent, RunStatusEvent, ScriptRun } from './types'

// A fake of the bridge's code-runner methods that records calls in order and lets the test
// fire the two events.
function fakeApi(overrides: Partial<CodeRunnerApi> = {}) {
  const calls: string[] = []
  let onStatus: (e: RunStatusEvent) => void = () => {}
  let onOutput: (e: RunOutputEvent) => void = () => {}
  let runs: ScriptRun[] = []
  const api = {
    detectInterpreters: async () => [{ name: 'python3', path: '/usr/bin/python3' }],
    pickFolder: async () => null,
    pickFile: async () => null,
    readFile: async (p: string) => (calls.push(`read ${p}`), 'testo'),
    writeFile: async (i: { filePath: string; content: string }) => (calls.push(`write ${i.content}`), { ok: true }),
    run: async () => (calls.push('run'), { runId: 'r1', logPath: '/l' }),
    listRuns: async () => (calls.push('list'), runs),
    readLog: async () => '# log\n',
    stopRun: async (id: string) => (calls.push(`stop ${id}`), { ok: true }),
    onRunStatus: (h: (e: RunStatusEvent) => void) => ((onStatus = h), () => calls.push('unsub')),
    onRunOutput: (h: (e: RunOutputEvent) => void) => ((onOutput = h), () => calls.push('unsub')),
    ...overrides,
  } as unknown as CodeRunnerApi
  return {
    api,
    calls,
    setRuns: (r: ScriptRun[]) => (runs = r),
    status: (e: RunStatusEvent) => onStatus(e),
    output: (e: RunOutputEvent) => onOutput(e),
  }
}

function fakeEditor(text = 'modificato'): CodeEditor {
  return { setDocument: vi.fn(), getText: () => text, language: () => 'plain', focus: vi.fn(), dispose: vi.fn() }
}

const row = (id: string, status: ScriptRun['status']): ScriptRun =>
  ({ id, status, file_path: '/s/a.py', log_path: `/l/${id}`, started_at: 't', finished_at: null }) as ScriptRun
const file = { name: 'a.py', path: '/s/a.py', isDirectory: false }
const flush = () => new Promise((r) => setTimeout(r, 0))

describe('code runner session', () => {
  it('saves before running, runs until its status arrives, shows live text, unsubscribes', async () => {
    const fake = fakeApi()
    const s = createCodeRunnerSession({ api: fake.api, experimentId: 'e1', ask: async () => 'cancel', report: vi.fn() })
    s.editor.value = fakeEditor()
    await s.start()
    expect(s.selectedInterpreter.value).toBe('/usr/bin/python3')
    await s.openFile(file)
    s.dirty.value = true
    fake.setRuns([row('r1', 'in_corso')])
    await s.run()
    expect(fake.calls.slice(fake.calls.indexOf('read /s/a.py'))).toEqual(['read /s/a.py', 'write modificato', 'run', 'list'])
    expect(s.running.value).toBe(true)
    expect(s.dirty.value).toBe(false)
    expect(s.stoppable.value).toBe('r1')
    await flush()
    expect(s.viewingLog.value).toBe('r1')
    fake.output({ runId: 'r1', text: 'riga 1\n' })
    expect(s.shownLog.value).toBe('# log\nriga 1\n')

    fake.setRuns([row('r1', 'completato')])
    fake.status({ runId: 'r1', status: 'completato' })
    await flush()
    expect(s.running.value).toBe(false)
    expect(s.runs.value[0]?.status).toBe('completato')

    s.stop()
    expect(fake.calls.filter((c) => c === 'unsub')).toHaveLength(2)
  })

  it('a failed start ends the running state and reports the failure', async () => {
    const fake = fakeApi({ run: async () => Promise.reject('Errore di avvio: No such file or directory') })
    const report = vi.fn()
    const s = createCodeRunnerSession({ api: fake.api, experimentId: 'e1', ask: async () => 'cancel', report })
    s.editor.value = fakeEditor()
    await s.start()
    await s.openFile(file)
    await s.run()
    expect(s.running.value).toBe(false)
    expect(report).toHaveBeenCalledWith('code_run', 'Errore di avvio: No such file or directory')
  })

  it('asks before leaving unsaved changes, and "Annulla" keeps the file', async () => {
    const fake = fakeApi()
    const ask = vi.fn(async () => 'cancel' as const)
    const s = createCodeRunnerSession({ api: fake.api, experimentId: 'e1', ask, report: vi.fn() })
    s.editor.value = fakeEditor()
    await s.openFile(file)
    s.dirty.value = true
    await s.openFile({ name: 'b.R', path: '/s/b.R', isDirectory: false })
    expect(ask).toHaveBeenCalledWith('a.py')
    expect(s.currentFile.value).toBe('/s/a.py')
    expect(s.dirty.value).toBe(true)
  })

  it('opens each experiment on the folder it showed last, and forgets a folder gone since', async () => {
    const kept = new Map<string, string>()
    const folders = { get: (e: string) => kept.get(e) ?? null, set: (e: string, f: string) => void kept.set(e, f) }
    const tree = [file]
    const fake = fakeApi({
      pickFolder: async () => ({ path: '/s', tree }),
      openFolder: async (p: string) => (p === '/s' ? { path: '/s', tree } : null),
    })
    const session = (experimentId: string) =>
      createCodeRunnerSession({ api: fake.api, experimentId, ask: async () => 'cancel', report: vi.fn(), folders })

    const first = session('e1')
    await first.start()
    expect(first.tree.value).toEqual([])
    await first.openFolder()
    expect(kept.get('e1')).toBe('/s')

    const again = session('e1')
    await again.start()
    await flush()
    expect(again.tree.value).toEqual(tree)
    const other = session('e2')
    await other.start()
    await flush()
    expect(other.tree.value).toEqual([])
    kept.set('e3', '/sparita')
    const gone = session('e3')
    await gone.start()
    await flush()
    expect(gone.tree.value).toEqual([])
  })
})
