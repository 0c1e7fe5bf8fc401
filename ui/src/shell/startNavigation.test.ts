import { describe, expect, it, vi } from 'vitest'
import { createMemoryHistory, createRouter } from 'vue-router'
import { followLaunchAddress, keepEarlyNavigation, routeOfFragment } from './startNavigation'

function fakeWindow(hash: string) {
  const target = new EventTarget()
  const win = {
    location: { hash },
    addEventListener: (type: string, l: () => void) => target.addEventListener(type, l),
    removeEventListener: (type: string, l: () => void) => target.removeEventListener(type, l),
    go(next: string) {
      // As a browser does: "popstate" first, then "hashchange".
      win.location.hash = next
      target.dispatchEvent(new Event('popstate'))
      target.dispatchEvent(new Event('hashchange'))
    },
  }
  return win
}

const TOKEN = `#${'ab'.repeat(32)}`

describe('addresses during start-up', () => {
  it('goes where the address was changed to while the first view was still loading', async () => {
    let release: () => void = () => {}
    const slow = new Promise<void>((r) => (release = r))
    const view = { template: '<p/>' }
    const router = createRouter({
      history: createMemoryHistory(),
      routes: [
        { path: '/progetti', component: () => slow.then(() => view) },
        { path: '/progetti/:id', component: view },
      ],
    })
    const win = fakeWindow('#/progetti')
    const kept = keepEarlyNavigation(win, router)
    void router.push('/progetti')
    win.go('#/progetti/p1')
    win.go(TOKEN) // the launch address is another matter, never a route
    release()
    await kept
    expect(router.currentRoute.value.fullPath).toBe('/progetti/p1')
    // Once the router listens itself, later changes are left to it.
    win.go('#/progetti/p2')
    await Promise.resolve()
    expect(router.currentRoute.value.fullPath).toBe('/progetti/p1')
  })

  it('leaves the first navigation alone when the address did not change', async () => {
    const router = createRouter({
      history: createMemoryHistory(),
      routes: [{ path: '/a', component: { template: '<p/>' } }],
    })
    const replace = vi.spyOn(router, 'replace')
    const kept = keepEarlyNavigation(fakeWindow('#/a'), router)
    await router.push('/a')
    await kept
    expect(replace).not.toHaveBeenCalled()
  })

  it.each([
    ['#/progetti/p1', '/progetti/p1'],
    ['#', '/'],
    ['', '/'],
    [TOKEN, '/'],
  ])('fragment %s is route %s', (hash, route) => {
    expect(routeOfFragment(hash)).toBe(route)
  })

  it('starts the page again when the printed address is opened in a tab that shows it', () => {
    const win = fakeWindow('#/progetti/p1')
    const take = vi.fn()
    const reload = vi.fn()
    followLaunchAddress(win, take, reload)
    win.go('#/progetti/p2')
    expect(reload).not.toHaveBeenCalled()
    win.go(TOKEN)
    expect(take).toHaveBeenCalled()
    expect(reload).toHaveBeenCalled()
  })
})
