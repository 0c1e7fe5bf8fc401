// Two ways an address typed or followed early would be lost.
//
// The router listens to the address only once its first navigation has finished (the first
// view's code has loaded): an address change made before that, a project opened from history
// or a link in the first second after a reload, was never seen, and the first navigation then
// wrote its own address back. `keepEarlyNavigation` remembers the last such change and goes
// there once the router is ready.
//
// In browser mode the printed address carries the launch token in its fragment. Opening it
// again in a tab that already shows the interface changes only the fragment, so the page does
// not load again and the router is asked for a route named after the token: an empty page.
// `followLaunchAddress` stores the token and loads the page afresh instead.
import type { Router } from 'vue-router'
import { isLaunchFragment } from './transport'

export interface AddressWindow {
  location: { hash: string }
  addEventListener(type: 'hashchange' | 'popstate', listener: () => void): void
  removeEventListener(type: 'hashchange' | 'popstate', listener: () => void): void
}

/** The route an address fragment names ("#/progetti/p1" → "/progetti/p1"). */
export function routeOfFragment(hash: string): string {
  const path = hash.replace(/^#/, '')
  return path.startsWith('/') ? path : '/'
}

export function keepEarlyNavigation(
  win: AddressWindow,
  router: Pick<Router, 'isReady' | 'replace' | 'currentRoute'>,
): Promise<void> {
  let latest: string | null = null
  const changed = () => {
    if (!isLaunchFragment(win.location.hash)) latest = win.location.hash
  }
  win.addEventListener('hashchange', changed)
  return router.isReady().then(
    async () => {
      win.removeEventListener('hashchange', changed)
      if (latest === null) return
      const wanted = routeOfFragment(latest)
      if (wanted !== router.currentRoute.value.fullPath) await router.replace(wanted)
    },
    () => win.removeEventListener('hashchange', changed),
  )
}

export function followLaunchAddress(
  win: AddressWindow,
  takeToken: () => void,
  reload: () => void,
): void {
  // A fragment change is seen first as "popstate", before the router (which listens to it too
  // and would rewrite the address) and before "hashchange": both are watched.
  const follow = () => {
    if (!isLaunchFragment(win.location.hash)) return
    // The token may be a new one (the host was started again): the page's calls must carry it,
    // so the page starts again rather than only changing route.
    takeToken()
    reload()
  }
  win.addEventListener('popstate', follow)
  win.addEventListener('hashchange', follow)
}
