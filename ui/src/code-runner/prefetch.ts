// The script workbench's code (the overlay and the editor, the largest chunk of the interface)
// is fetched in idle time while the user works in a project, so that "Script collegati" opens
// without waiting for it. Once per page; a failed fetch is tried again on opening.
import { CodeEditorLoader } from './CodeEditorLoader'

let started = false

export function prefetchScriptWorkbench(): void {
  if (started) return
  started = true
  const fetchAll = () => {
    void import('./CodeRunnerOverlay.vue').catch(() => undefined)
    void CodeEditorLoader.load().catch(() => undefined)
  }
  if (typeof window.requestIdleCallback === 'function') window.requestIdleCallback(fetchAll, { timeout: 2000 })
  else setTimeout(fetchAll, 200)
}
