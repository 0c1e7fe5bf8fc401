import { describe, expect, it, vi } from 'vitest'
import { ref } from 'vue'
import type { AsyncState } from './asyncState'
import { CommandFailure, FAILURE_KINDS, type FailureKind } from './commandFailure'
import {
  attempt,
  createReporter,
  FAILURE_NOTICE_TITLE,
  reactionTo,
  RETRY_LABEL,
  type ActionRecovery,
} from './failures'
import { useNotices } from './notices'

const offerAll: ActionRecovery = { retry: () => {}, refresh: () => {}, field: 'name' }

describe('the reaction to each kind of failure', () => {
  const expected: Record<FailureKind, string> = {
    network: 'retry',
    'invalid-input': 'point-at-field',
    'not-found': 'refresh',
    store: 'show',
    file: 'show',
    credentials: 'show',
    process: 'show',
    internal: 'show',
  }

  it.each(FAILURE_KINDS.map((kind) => [kind, expected[kind]] as const))(
    '%s → %s when the action offers everything',
    (kind, reaction) => {
      expect(reactionTo(kind, offerAll).kind).toBe(reaction)
    },
  )

  it.each(FAILURE_KINDS)('%s → show when the action offers nothing', (kind) => {
    expect(reactionTo(kind, {}).kind).toBe('show')
  })
})

describe('the action helper', () => {
  function setup() {
    const notices = useNotices()
    notices.clear()
    const point = vi.fn<(field: string) => void>()
    return { notices, point, report: createReporter(point) }
  }
  const failing = (kind: FailureKind, text: string) => () =>
    Promise.reject(new CommandFailure(kind, text))

  it('offers "Riprova" for a network failure; taking it runs the same action again', async () => {
    const { notices, report } = setup()
    const retry = vi.fn()
    const outcome = await attempt('remote projects', failing('network', 'Server non raggiungibile'), report, {
      retry,
    })
    expect(outcome).toEqual({ status: 'failed', failure: 'Server non raggiungibile' })
    const [notice] = notices.notices.value
    expect([notice?.title, notice?.detail, notice?.action?.label]).toEqual([
      FAILURE_NOTICE_TITLE,
      'Server non raggiungibile',
      RETRY_LABEL,
    ])
    notices.act(notice!.id)
    expect(retry).toHaveBeenCalledTimes(1)
    expect(notices.notices.value).toEqual([])
  })

  it('points at the named field for invalid input and refreshes the view for a record gone', async () => {
    const { notices, point, report } = setup()
    const refresh = vi.fn()
    await attempt('line create', failing('invalid-input', 'Nome obbligatorio'), report, {
      field: 'name',
      refresh,
    })
    await attempt('note update', failing('not-found', 'Nota non trovata'), report, {
      field: 'body',
      refresh,
    })
    expect(point.mock.calls).toEqual([['name']])
    expect(refresh).toHaveBeenCalledTimes(1)
    expect(notices.notices.value.map((n) => [n.detail, n.action])).toEqual([
      ['Nome obbligatorio', undefined],
      ['Nota non trovata', undefined],
    ])
  })

  it('keeps the text the back end sent, and a plain failure is reported as (context, failure)', async () => {
    const report = vi.fn()
    const state = ref<AsyncState>({ status: 'idle' })
    const outcome = await attempt('projects load', failing('store', 'disk I/O error'), report, {
      state,
      retry: () => {},
    })
    expect(outcome).toEqual({ status: 'failed', failure: 'disk I/O error' })
    expect(state.value).toEqual({ status: 'failed', failure: 'disk I/O error' })
    expect(report.mock.calls).toEqual([['projects load', new CommandFailure('store', 'disk I/O error')]])
  })
})
