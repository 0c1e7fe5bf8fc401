import { describe, expect, it } from 'vitest'
import { memoryStorage } from '../shell/storage'
import { createWorkspaceState, ONBOARDED_KEY } from './workspaceState'

describe('WorkspaceState', () => {
  it.each([
    [{}, false],
    [{ [ONBOARDED_KEY]: 'true' }, true],
    [{ [ONBOARDED_KEY]: 'yes' }, false],
  ])('reads %j as onboarded=%s', (initial, expected) => {
    expect(createWorkspaceState(memoryStorage(initial)).onboarded.value).toBe(expected)
  })

  it('completes onboarding once and persists it', () => {
    const storage = memoryStorage()
    const state = createWorkspaceState(storage)
    state.completeOnboarding()
    expect(state.onboarded.value).toBe(true)
    expect(storage.getItem(ONBOARDED_KEY)).toBe('true')
    expect(createWorkspaceState(storage).onboarded.value).toBe(true)
  })
})
