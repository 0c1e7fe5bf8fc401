import { describe, expect, it } from 'vitest'
import { createMemoryHistory } from 'vue-router'
import { createAppRouter } from './router'

async function land(path: string, onboarded: boolean): Promise<string> {
  const router = createAppRouter(createMemoryHistory(), () => onboarded)
  await router.push(path)
  return router.currentRoute.value.fullPath
}

describe('routes and guards', () => {
  it.each([
    ['/', false, '/onboarding'],
    ['/', true, '/progetti'],
    ['/onboarding', false, '/onboarding'],
    ['/onboarding', true, '/progetti'],
    ['/progetti', false, '/onboarding'],
    ['/progetti/p1', false, '/onboarding'],
    ['/progetti/remoto/c1/p1', false, '/onboarding'],
    ['/progetti', true, '/progetti'],
    ['/progetti/p1', true, '/progetti/p1'],
    ['/server-setup', false, '/server-setup'],
    ['/server-setup', true, '/server-setup'],
  ])('%s with onboarded=%s lands on %s', async (path, onboarded, expected) => {
    expect(await land(path, onboarded)).toBe(expected)
  })

  it('matches the remote child before the project id', async () => {
    const router = createAppRouter(createMemoryHistory(), () => true)
    await router.push('/progetti/remoto/c1/p9')
    expect(router.currentRoute.value.name).toBe('remote-project')
    expect(router.currentRoute.value.params).toEqual({ connectionId: 'c1', projectId: 'p9' })
  })

  it('reads the flag at navigation time, so completing onboarding opens the workspace', async () => {
    let onboarded = false
    const router = createAppRouter(createMemoryHistory(), () => onboarded)
    await router.push('/progetti')
    expect(router.currentRoute.value.fullPath).toBe('/onboarding')
    onboarded = true
    await router.push('/progetti')
    expect(router.currentRoute.value.fullPath).toBe('/progetti')
  })
})
