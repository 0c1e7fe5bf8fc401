// Short notices in a corner of the window: one appears, stays a few seconds (longer while the
// pointer or the keyboard focus rests on it), and goes away by itself or on a click. A notice
// that offers an action ("Riprova") waits for the user instead: it goes on a click, when its
// action is taken, or when newer notices push it out. The same notice shown again while it is
// still up restarts its time rather than stacking a copy.
import { readonly, ref, type Ref } from 'vue'
import { realClock, type Clock } from './clock'

export const NOTICE_MS = 6000
/** More notices than this at once push the oldest out. */
export const MAX_NOTICES = 3

/** Tells a done action from a failed one at a glance (colour), not only by reading. */
export type NoticeTone = 'success' | 'failure' | 'info'

/** A button on the notice: taking it runs `run` and closes the notice. */
export interface NoticeAction {
  label: string
  run: () => void
}

export interface Notice {
  id: number
  title: string
  detail: string
  tone: NoticeTone
  action?: NoticeAction
}

export interface NoticeStore {
  notices: Readonly<Ref<readonly Notice[]>>
  show(title: string, detail?: string, tone?: NoticeTone, action?: NoticeAction): Notice
  /** Runs the notice's action and closes it. */
  act(id: number): void
  dismiss(id: number): void
  /** Stops the notice's countdown while the user is reading it. */
  hold(id: number): void
  /** Gives the notice its full time again once the user has moved on. */
  release(id: number): void
  clear(): void
}

export function createNoticeStore(clock: Clock = realClock, ms = NOTICE_MS): NoticeStore {
  const notices = ref<Notice[]>([])
  const timers = new Map<number, unknown>()
  let nextId = 0

  function stopTimer(id: number): void {
    if (timers.has(id)) clock.cancel(timers.get(id))
    timers.delete(id)
  }

  function startTimer(id: number): void {
    stopTimer(id)
    if (notices.value.find((n) => n.id === id)?.action) return
    timers.set(
      id,
      clock.schedule(() => {
        timers.delete(id)
        dismiss(id)
      }, ms),
    )
  }

  function dismiss(id: number): void {
    stopTimer(id)
    notices.value = notices.value.filter((n) => n.id !== id)
  }

  return {
    notices: readonly(notices),
    show(title, detail = '', tone = 'info', action) {
      const same = notices.value.find(
        (n) => n.title === title && n.detail === detail && n.tone === tone,
      )
      if (same) {
        // The newest action is the one to offer: "Riprova" retries the latest attempt.
        if (action) {
          notices.value = notices.value.map((n) => (n.id === same.id ? { ...n, action } : n))
        }
        startTimer(same.id)
        return notices.value.find((n) => n.id === same.id) ?? same
      }
      const notice: Notice = { id: ++nextId, title, detail, tone, ...(action ? { action } : {}) }
      const kept = notices.value.slice(-(MAX_NOTICES - 1))
      for (const dropped of notices.value.slice(0, notices.value.length - kept.length))
        stopTimer(dropped.id)
      notices.value = [...kept, notice]
      startTimer(notice.id)
      return notice
    },
    dismiss,
    act(id) {
      const notice = notices.value.find((n) => n.id === id)
      dismiss(id)
      notice?.action?.run()
    },
    hold: stopTimer,
    release(id) {
      if (notices.value.some((n) => n.id === id)) startTimer(id)
    },
    clear() {
      for (const id of [...timers.keys()]) stopTimer(id)
      notices.value = []
    },
  }
}

let shared: NoticeStore | null = null

export function useNotices(): NoticeStore {
  shared ??= createNoticeStore()
  return shared
}

/** A finished export, import or save: what was done and, as detail, where it went. */
export function notifySuccess(title: string, detail = ''): void {
  useNotices().show(title, detail, 'success')
}
