import { ref } from 'vue'
import { describe, expect, it, vi } from 'vitest'
import { failureText, idle, track, type AsyncState } from './asyncState'
import { attempt, FAILURE_NOTICE_TITLE, reportFailure } from './failures'
import { createNoticeStore, MAX_NOTICES, NOTICE_MS, notifySuccess, useNotices } from './notices'

/** A clock the test moves by hand. */
function manualClock() {
  let now = 0
  let timers: Array<{ at: number; run: () => void; handle: number }> = []
  let next = 0
  return {
    schedule(run: () => void, ms: number) {
      const handle = ++next
      timers.push({ at: now + ms, run, handle })
      return handle
    },
    cancel(handle: unknown) {
      timers = timers.filter((t) => t.handle !== handle)
    },
    advance(ms: number) {
      now += ms
      const due = timers.filter((t) => t.at <= now)
      timers = timers.filter((t) => t.at > now)
      due.forEach((t) => t.run())
    },
    pending: () => timers.length,
  }
}

const texts = (store: ReturnType<typeof createNoticeStore>) =>
  store.notices.value.map((n) => `${n.title}: ${n.detail}`)

describe('notice store', () => {
  it('shows a notice for its time, or until it is clicked away', () => {
    const clock = manualClock()
    const store = createNoticeStore(clock)
    store.show('A', 'uno')
    const b = store.show('B', 'due')
    clock.advance(NOTICE_MS - 1)
    expect(texts(store)).toEqual(['A: uno', 'B: due'])
    store.dismiss(b.id)
    expect(texts(store)).toEqual(['A: uno'])
    clock.advance(1)
    expect(texts(store)).toEqual([])
    expect(clock.pending()).toBe(0)
  })

  it('restarts the time of a notice shown again instead of stacking a copy', () => {
    const clock = manualClock()
    const store = createNoticeStore(clock)
    const first = store.show('A', 'uno')
    clock.advance(NOTICE_MS - 1000)
    expect(store.show('A', 'uno').id).toBe(first.id)
    clock.advance(NOTICE_MS - 1)
    expect(texts(store)).toEqual(['A: uno'])
    clock.advance(1)
    expect(texts(store)).toEqual([])
  })

  it('keeps a notice that offers an action until the user takes it or clicks it away', () => {
    const clock = manualClock()
    const store = createNoticeStore(clock)
    const run = vi.fn()
    const offer = store.show('Operazione non riuscita', 'Failed to fetch', 'failure', { label: 'Riprova', run })
    store.show('B', 'due')
    clock.advance(NOTICE_MS * 10)
    expect(texts(store)).toEqual(['Operazione non riuscita: Failed to fetch'])
    store.release(offer.id)
    clock.advance(NOTICE_MS)
    store.act(offer.id)
    expect(run).toHaveBeenCalledTimes(1)
    expect(texts(store)).toEqual([])
    expect(clock.pending()).toBe(0)
  })

  it(`keeps at most ${MAX_NOTICES}, pushing the oldest out`, () => {
    const clock = manualClock()
    const store = createNoticeStore(clock)
    for (const n of [1, 2, 3, 4]) store.show('A', String(n))
    expect(texts(store)).toEqual(['A: 2', 'A: 3', 'A: 4'])
    expect(clock.pending()).toBe(3)
  })

  it('waits while held and gives the full time again once released', () => {
    const clock = manualClock()
    const store = createNoticeStore(clock)
    const notice = store.show('A')
    store.hold(notice.id)
    clock.advance(NOTICE_MS * 3)
    expect(texts(store)).toEqual(['A: '])
    store.release(notice.id)
    clock.advance(NOTICE_MS - 1)
    expect(texts(store)).toHaveLength(1)
    clock.advance(1)
    expect(texts(store)).toEqual([])
    store.release(notice.id)
    expect(clock.pending()).toBe(0)
  })
})

describe('failure reporting', () => {
  it.each([
    ['a command failure text', 'database is locked', 'database is locked'],
    ['an interface error', new Error('Tipo di file non supportato'), 'Tipo di file non supportato'],
    ['an odd value', { code: 7 }, '{"code":7}'],
  ])('reports %s as a notice with its text and to the console', (_, failure, detail) => {
    const notices = useNotices()
    notices.clear()
    reportFailure('note update', failure)
    expect(notices.notices.value.map((n) => [n.title, n.detail])).toEqual([[FAILURE_NOTICE_TITLE, detail]])
    expect(console.error).toHaveBeenCalledWith('nembrel: note update', failure)
    notices.clear()
  })

  it('tells a failure from a success by its tone, and never merges the two', () => {
    const notices = useNotices()
    notices.clear()
    vi.spyOn(console, 'error').mockImplementation(() => {})
    reportFailure('export', 'Disco pieno')
    notifySuccess('Backup esportato', '/home/u/p.nembrel')
    notices.show('Operazione non riuscita', 'Disco pieno', 'success')
    expect(notices.notices.value.map((n) => n.tone)).toEqual(['failure', 'success', 'success'])
    notices.clear()
  })

  it('attempt reports a failed action once and tells the caller; a success is not reported', async () => {
    const report = vi.fn()
    await expect(attempt('x', async () => 5, report)).resolves.toEqual({ status: 'loaded', value: 5 })
    await expect(
      attempt('x', async () => {
        throw 'Nota non trovata'
      }, report),
    ).resolves.toEqual({ status: 'failed', failure: 'Nota non trovata' })
    expect(report.mock.calls).toEqual([['x', 'Nota non trovata']])
  })
})

describe('async state', () => {
  it('goes idle → loading → loaded, stays loaded through a reload, and keeps a failure text', async () => {
    const state = ref<AsyncState>(idle())
    let finish: (v: number) => void = () => {}
    const first = track(state, () => new Promise<number>((r) => (finish = r)))
    await Promise.resolve()
    expect(state.value.status).toBe('loading')
    finish(1)
    await expect(first).resolves.toEqual({ status: 'loaded', value: 1 })
    expect(state.value).toEqual({ status: 'loaded', value: undefined })
    const onFailure = vi.fn()
    const second = track(state, () => Promise.reject(new Error('disk I/O error')), onFailure)
    expect(state.value.status).toBe('loaded')
    await second
    expect(state.value).toEqual({ status: 'failed', failure: 'disk I/O error' })
    expect(onFailure.mock.calls[0]![0]).toBeInstanceOf(Error)
    expect(failureText(undefined)).toBe('')
  })
})
