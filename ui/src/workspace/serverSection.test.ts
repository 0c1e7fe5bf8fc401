import { describe, expect, it } from 'vitest'
import { failed, idle, loaded, loading } from '../shell/asyncState'
import { serverSectionView } from './serverSection'

describe('server section', () => {
  const view = (showLines: boolean, emptyText: string, unreachable: boolean, retrying: boolean, canCreate: boolean) => ({
    showLines,
    emptyText,
    unreachable,
    retrying,
    canCreate,
  })

  it.each([
    ['loading for the first time', idle(), 0, false, view(false, '', false, false, false)],
    ['loading', loading(), 0, false, view(false, '', false, false, false)],
    ['loaded with lines', loaded(), 2, false, view(true, '', false, false, true)],
    ['loaded without lines', loaded(), 0, false, view(true, 'Nessuna linea di ricerca su questo server.', false, false, true)],
    ['unreachable', failed('Errore di rete'), 0, false, view(false, '', true, false, false)],
    ['unreachable with lines from before', failed('Errore di rete'), 3, false, view(false, '', true, false, false)],
    ['retrying', loading(), 0, true, view(false, '', true, true, false)],
    ['back after a retry', loaded(), 1, true, view(true, '', false, false, true)],
  ])('%s', (_, state, lines, retrying, expected) => {
    expect(serverSectionView(state, lines, retrying)).toEqual(expected)
  })
})
