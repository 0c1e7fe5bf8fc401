import { describe, expect, it } from 'vitest'
import { historyEntries } from './noteHistory'

const revision = (id: string, body: string, created_at: string) => ({ id, note_id: 'n', body, created_at })
const note = {
  id: 'n',
  experiment_id: 'e',
  body: 'il campione è stabile a 20 gradi',
  created_at: '2026-01-01T10:00:00+00:00',
  updated_at: '2026-01-03T10:00:00.250+00:00',
}

describe('note history', () => {
  // Texts over time: r1 (the text at creation), then r2, then the current body. The store
  // answers newest first; the order given must not matter.
  const entries = historyEntries(note, [
    revision('r2', 'il campione è stabile', '2026-01-02T10:00:00+00:00'),
    revision('r1', 'il campione è instabile\nsecondo rilievo', '2026-01-01T10:00:00+00:00'),
  ])
  const marked = (i: number, kind: string) =>
    entries[i]!.changes.filter((c) => c.kind === kind).map((c) => c.text.trim()).join('|')

  it('lists every text newest first, the current one on top with its own time', () => {
    expect(entries.map((e) => [e.id, e.current, e.writtenAt])).toEqual([
      ['n', true, note.updated_at],
      ['r2', false, '2026-01-02T10:00:00+00:00'],
      ['r1', false, '2026-01-01T10:00:00+00:00'],
    ])
  })

  it('shows each text in full, with what changed from the text before it marked', () => {
    for (const entry of entries)
      expect(entry.changes.filter((c) => c.kind !== 'removed').map((c) => c.text).join('')).toBe(entry.body)
    expect([marked(0, 'added'), marked(0, 'removed')]).toEqual(['a 20 gradi', ''])
    expect(marked(1, 'added')).toBe('stabile')
    expect(marked(1, 'removed')).toContain('instabile')
    // The oldest text has nothing before it to differ from.
    expect(entries[2]!.changes).toEqual([{ kind: 'same', text: 'il campione è instabile\nsecondo rilievo' }])
  })
})
