// Chart3dLoader: the first request starts loading the 3-D extension; every later request gets
// the same pending load, and a failed load fails all its waiters.
let pending: Promise<void> | null = null

export function loadChart3d(): Promise<void> {
  pending ??= import('./chart3d').then(() => undefined)
  return pending
}
