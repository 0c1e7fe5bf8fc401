import { describe, expect, it } from 'vitest'
import {
  appendLive,
  exitLineOf,
  fileNameOf,
  formatDuration,
  IDLE,
  isAtEnd,
  languageForFile,
  mayLeave,
  nextRunPhase,
  runOutcome,
  stoppableRun,
  withLocalTimes,
  type LeaveChoice,
  type RunPhase,
  type RunPhaseEvent,
} from './codeRunnerLogic'
import type { ScriptRun } from './types'

describe('languageForFile', () => {
  it.each([
    ['analisi.py', 'python'],
    ['analisi.R', 'r'],
    ['x.r', 'r'],
    ['run.SH', 'shell'],
    ['run.bash', 'shell'],
    ['analisi.jl', 'plain'],
    ['Makefile', 'plain'],
    ['archivio.tar.py', 'python'],
    ['py', 'plain'],
    ['.py', 'python'],
  ])('%s → %s', (name, language) => {
    expect(languageForFile(name)).toBe(language)
  })

  it('names a file by the last segment of either separator', () => {
    expect(fileNameOf('/home/a/b.py')).toBe('b.py')
    expect(fileNameOf('C:\\dati\\c.R')).toBe('c.R')
    expect(fileNameOf('solo.sh')).toBe('solo.sh')
  })
})

describe('running state', () => {
  const run = (events: RunPhaseEvent[], from: RunPhase = IDLE) => events.reduce(nextRunPhase, from)
  const done = (runId: string): RunPhaseEvent => ({ type: 'status', runId, status: 'completato' })

  it.each<[string, RunPhaseEvent[], RunPhase]>([
    ['runs once started', [{ type: 'start' }, { type: 'started', runId: 'r1' }], { phase: 'running', runId: 'r1' }],
    ['ends on its own final status', [{ type: 'start' }, { type: 'started', runId: 'r1' }, done('r1')], IDLE],
    [
      'ignores in_corso and other runs',
      [
        { type: 'start' },
        { type: 'started', runId: 'r1' },
        { type: 'status', runId: 'r1', status: 'in_corso' },
        done('altro'),
      ],
      { phase: 'running', runId: 'r1' },
    ],
    ['a run that ended before code_run replied', [{ type: 'start' }, done('r1'), { type: 'started', runId: 'r1' }], IDLE],
    [
      'a failed start ends it with the failure',
      [{ type: 'start' }, { type: 'failed', message: 'Errore di avvio: x' }],
      { phase: 'idle', failure: 'Errore di avvio: x' },
    ],
    ['a second start while running changes nothing', [{ type: 'start' }, { type: 'started', runId: 'r1' }, { type: 'start' }], { phase: 'running', runId: 'r1' }],
    ['a reply when idle changes nothing', [{ type: 'started', runId: 'r1' }, done('r1')], IDLE],
  ])('%s', (_name, events, expected) => {
    expect(run(events)).toEqual(expected)
  })

  it('stops the run it started, else the newest run still in progress', () => {
    const row = (id: string, status: ScriptRun['status']) => ({ id, status }) as ScriptRun
    const runs = [row('n', 'completato'), row('m', 'in_corso'), row('k', 'in_corso')]
    expect(stoppableRun({ phase: 'running', runId: 'r1' }, runs)).toBe('r1')
    expect(stoppableRun(IDLE, runs)).toBe('m')
    expect(stoppableRun({ phase: 'starting', finishedMeanwhile: [] }, runs)).toBeNull()
    expect(stoppableRun(IDLE, [row('n', 'errore')])).toBeNull()
  })
})

describe('leaving unsaved changes', () => {
  it.each<[string, boolean, LeaveChoice | null, boolean, boolean, number]>([
    // name, dirty, answer, save succeeds, may leave, saves
    ['clean: no question', false, null, true, true, 0],
    ['Salva: saves, then leaves', true, 'save', true, true, 1],
    ['Salva that fails: stays', true, 'save', false, false, 1],
    ['Non salvare: leaves without saving', true, 'discard', true, true, 0],
    ['Annulla: stays', true, 'cancel', true, false, 0],
  ])('%s', async (_name, dirty, answer, saveOk, leaves, saves) => {
    let asked = 0
    let saved = 0
    const result = await mayLeave(
      dirty,
      async () => {
        asked++
        return answer ?? 'cancel'
      },
      async () => {
        saved++
        return saveOk
      },
    )
    expect(result).toBe(leaves)
    expect(saved).toBe(saves)
    expect(asked).toBe(dirty ? 1 : 0)
  })
})

describe('live output and run details', () => {
  it('keeps the end of the live log, from a line start', () => {
    expect(appendLive('a\n', 'b\n', 10)).toBe('a\nb\n')
    expect(appendLive('riga1\nriga2\n', 'riga3\n', 10)).toBe('riga3\n')
    expect(appendLive('', 'x'.repeat(12), 10)).toBe('x'.repeat(10))
  })

  it('follows the end only near it', () => {
    expect(isAtEnd(900, 100, 1000)).toBe(true)
    expect(isAtEnd(880, 100, 1000)).toBe(true)
    expect(isAtEnd(500, 100, 1000)).toBe(false)
  })

  it.each([
    ['2025-01-01T00:00:00+00:00', null, ''],
    ['2025-01-01T00:00:00+00:00', '2025-01-01T00:00:00.400+00:00', '0,4 s'],
    ['2025-01-01T00:00:00+00:00', '2025-01-01T00:00:12+00:00', '12 s'],
    ['2025-01-01T00:00:00+00:00', '2025-01-01T00:03:05+00:00', '3 min 05 s'],
    ['2025-01-01T00:00:00+00:00', '2025-01-01T01:02:00+00:00', '1 h 02 min'],
    ['nonsense', '2025-01-01T01:02:00+00:00', ''],
  ])('duration %s → %s = %s', (start, end, text) => {
    expect(formatDuration(start, end)).toBe(text)
  })

  it('reads the outcome line of a finished log', () => {
    expect(exitLineOf('# nembrel run\n\nok\n\n# terminato: t\n# esito: codice di uscita 0\n')).toBe(
      'codice di uscita 0',
    )
    expect(exitLineOf('# nembrel run — x\n# avviato: t\n\n')).toBeNull()
  })

  it.each([
    ['codice di uscita 0', '# esito: codice di uscita 0\n', 'codice di uscita 0'],
    ['a stop', "# esito: interrotto dall'utente\n", "interrotto dall'utente"],
    ['a stop forced', "# esito: interrotto dall'utente (terminato forzatamente)\n", "interrotto dall'utente (terminato forzatamente)"],
    ['a stop in a log of an earlier release', "# interrotto dall'utente\n# esito: terminato dal segnale 15\n", "interrotto dall'utente"],
    ['SIGTERM', '# esito: terminato dal segnale 15\n', 'terminato su richiesta del sistema (segnale 15)'],
    ['SIGKILL', '# esito: terminato dal segnale 9\n', 'terminato forzatamente (segnale 9)'],
    ['an unnamed signal', '# esito: terminato dal segnale 40\n', 'terminato dal segnale 40'],
    ['no outcome yet', '', null],
  ])('tells the outcome of %s in words', (_, end, words) => {
    const log = `# nembrel run — a.py\n# avviato: t\n\nok\n\n# terminato: t\n${end}`
    expect(runOutcome(end ? log : '# nembrel run — a.py\n')).toBe(words)
  })

  it('shows the start and end of a log in local time', () => {
    const start = '2025-03-05T13:07:09.123+00:00'
    const local = new Date(start)
    const pad = (n: number) => String(n).padStart(2, '0')
    const shown = `${pad(local.getDate())}/${pad(local.getMonth() + 1)}/2025 ${pad(local.getHours())}:${pad(local.getMinutes())}:09`
    const log = `# nembrel run — a.py\n# avviato: ${start}\n\n# avviato: nel testo\n# terminato: nonsense\n`
    expect(withLocalTimes(log)).toBe(
      `# nembrel run — a.py\n# avviato: ${shown}\n\n# avviato: nel testo\n# terminato: nonsense\n`,
    )
  })
})
