// What one server's sidebar section shows, from how loading its lists went. Its lines are shown
// once both lists are in (so a line does not claim "no projects" before its projects arrive);
// a server that could not be reached says so instead of looking empty, and nothing can be
// created on it until it answers again.
import type { AsyncState } from '../shell/asyncState'

export const SERVER_EMPTY_TEXT = 'Nessuna linea di ricerca su questo server.'
export const SERVER_UNREACHABLE_TEXT = 'Server non raggiungibile'

export interface ServerSectionView {
  showLines: boolean
  emptyText: string
  unreachable: boolean
  /** A retry is on its way: the notice stays, its button waits. */
  retrying: boolean
  canCreate: boolean
}

export function serverSectionView(
  state: AsyncState,
  lineCount: number,
  retrying: boolean,
): ServerSectionView {
  const loaded = state.status === 'loaded'
  return {
    showLines: loaded,
    emptyText: loaded && lineCount === 0 ? SERVER_EMPTY_TEXT : '',
    unreachable: state.status === 'failed' || (retrying && !loaded),
    retrying: retrying && !loaded,
    canCreate: loaded,
  }
}
