import { describe, expect, it } from 'vitest'
import { revisionViews } from './noteHistory'

const revision = (id: string, body: string, created_at: string) => ({ id, note_id: 'n', body, created_at })

describe('note history', () => {
  it('lists revisions newest first, each compared with the text that replaced it', () => {
    // Texts over time: A (t1), then B (t2), then the current body.
    const views = revisionViews('il campione è stabile a 20 gradi', [
      revision('r1', 'il campione è instabile', '2026-01-01T10:00:00+00:00'),
      revision('r2', 'il campione è stabile', '2026-01-02T10:00:00+00:00'),
    ])
    expect(views.map((v) => v.id)).toEqual(['r2', 'r1'])
    const marked = (i: number, kind: string) =>
      views[i]!.changes.filter((c) => c.kind === kind).map((c) => c.text.trim()).join('|')
    expect(marked(0, 'added')).toBe('a 20 gradi')
    expect(marked(0, 'removed')).toBe('')
    expect(marked(1, 'removed')).toBe('instabile')
    expect(marked(1, 'added')).toBe('stabile')
    // The unchanged words are kept, so the older text reads whole.
    expect(views[1]!.changes.filter((c) => c.kind !== 'added').map((c) => c.text).join('')).toBe(
      'il campione è instabile',
    )
  })
})
