import { describe, expect, it } from 'vitest'
import { CommandFailure } from '../shell/commandFailure'
import { failureReason } from './failureReason'

describe('failure reason', () => {
  it.each([
    ['a wrong password', 'Credenziali non valide', 'Credenziali non valide'],
    ['a refused registration', 'Nome utente già in uso', 'Nome utente già in uso'],
    ['a network failure', 'Errore di rete', 'Errore di rete'],
    ['a failure with its kind', new CommandFailure('network', 'Server non raggiungibile'), 'Server non raggiungibile'],
    ['a failure with its kind and no words', new CommandFailure('internal', ''), 'FALLBACK'],
    ['an interface error', new Error('Indirizzo non valido'), 'Indirizzo non valido'],
    ['an empty text', '', 'FALLBACK'],
    ['a text of blanks', '  ', 'FALLBACK'],
    ['an error without message', new Error(''), 'FALLBACK'],
    ['no failure value', undefined, 'FALLBACK'],
    ['an object', { code: 7 }, 'FALLBACK'],
  ])('%s shows %j', (_, failure, shown) => {
    expect(failureReason(failure, 'FALLBACK')).toBe(shown)
  })
})
