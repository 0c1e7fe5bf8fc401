import { describe, expect, it } from 'vitest'
import { cardsOf, dropChange, replaceById, shownCards, statusChange, type BoardExperiment } from './board'

const experiment = (over: Partial<BoardExperiment> = {}): BoardExperiment => ({
  id: 'e1',
  title: 'Prova',
  hypothesis: null,
  status: 'pianificato',
  planned_date: null,
  ...over,
})

describe('board rules', () => {
  it.each([
    ['nothing dragged', null, 'in_corso', null],
    ['same column', experiment(), 'pianificato', null],
    ['another column', experiment(), 'concluso', { id: 'e1', title: 'Prova', status: 'concluso' }],
  ] as const)('drop: %s', (_, dragged, status, expected) => {
    expect(dropChange(dragged, status)).toEqual(expected)
  })

  it('a status change carries hypothesis and planned date only when the row has them', () => {
    expect(statusChange(experiment({ hypothesis: 'H', planned_date: '2026-01-02' }), 'archiviato')).toEqual({
      id: 'e1',
      title: 'Prova',
      hypothesis: 'H',
      status: 'archiviato',
      plannedDate: '2026-01-02',
    })
    expect(Object.keys(statusChange(experiment(), 'in_corso')).sort()).toEqual(['id', 'status', 'title'])
  })

  it('columns keep list order and apply the filter; a returned row replaces its entry', () => {
    const list = [
      experiment({ id: 'a', status: 'in_corso' }),
      experiment({ id: 'b' }),
      experiment({ id: 'c', status: 'in_corso', title: 'x' }),
    ]
    expect(cardsOf(list, 'in_corso').map((e) => e.id)).toEqual(['a', 'c'])
    expect(cardsOf(list, 'in_corso', (e) => e.title === 'x').map((e) => e.id)).toEqual(['c'])
    expect(replaceById(list, experiment({ id: 'b', status: 'concluso' })).map((e) => e.status)).toEqual([
      'in_corso',
      'concluso',
      'in_corso',
    ])
  })

  it.each([
    ['a short column is drawn whole', 3, 5, [], ['0', '1', '2']],
    ['a long one is cut at the limit', 6, 2, [], ['0', '1']],
    ['a kept card beyond the limit still shows, in list order', 6, 2, ['4'], ['0', '1', '4']],
    ['a kept card inside the limit is not repeated', 6, 2, ['1'], ['0', '1']],
  ] as const)('shown cards: %s', (_, total, limit, keep, expected) => {
    const cards = Array.from({ length: total }, (_, i) => experiment({ id: String(i) }))
    expect(shownCards(cards, limit, new Set(keep)).map((e) => e.id)).toEqual(expected)
  })
})
