// The state of one request, as one value: a view reads which case it is in instead of
// combining loaded/busy/failed flags that can contradict each other.
import type { Ref } from 'vue'
import { failureText } from './commandFailure'

export { failureText }

export type AsyncState<Value = void> =
  | { status: 'idle' }
  | { status: 'loading' }
  | { status: 'loaded'; value: Value }
  | { status: 'failed'; failure: string }

/** The outcome of a request that has finished. */
export type Settled<Value> = Extract<AsyncState<Value>, { status: 'loaded' | 'failed' }>

export const idle = (): AsyncState<never> => ({ status: 'idle' })
export const loading = (): AsyncState<never> => ({ status: 'loading' })
export function loaded(): Settled<void>
export function loaded<Value>(value: Value): Settled<Value>
export function loaded<Value>(value?: Value): Settled<Value | undefined> {
  return { status: 'loaded', value }
}
export const failed = (failure: string): Settled<never> => ({ status: 'failed', failure })

/** Waits for `request` and tells how it ended; never rejects. `onFailure` sees the failure as
 *  it was thrown (an Error keeps its stack for the console). */
export async function settle<Value>(
  request: () => Promise<Value>,
  onFailure?: (failure: unknown) => void,
): Promise<Settled<Value>> {
  try {
    return loaded(await request())
  } catch (failure) {
    onFailure?.(failure)
    return failed(failureText(failure))
  }
}

/**
 * Runs `request` with `state` following it: loading while it runs, then loaded or failed; the
 * value itself is the caller's to keep. A state that is already loaded stays so while a new
 * request runs, so what it describes (a list on screen, say) does not flicker back to "not
 * loaded yet" during a reload.
 */
export async function track<Value>(
  state: Ref<AsyncState>,
  request: () => Promise<Value>,
  onFailure?: (failure: unknown) => void,
): Promise<Settled<Value>> {
  if (state.value.status !== 'loaded') state.value = loading()
  const outcome = await settle(request, onFailure)
  state.value = outcome.status === 'loaded' ? loaded() : outcome
  return outcome
}
