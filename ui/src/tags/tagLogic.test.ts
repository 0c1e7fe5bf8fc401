import { describe, expect, it } from 'vitest'
import { normalizeTagNames, suggestTags, tagFilter, tagsByExperiment } from './tagLogic'

const tag = (name: string) => ({ id: name, name })

describe('tag names', () => {
  it('trims, drops empty ones and keeps the first spelling', () => {
    expect(normalizeTagNames([' pH ', 'PH', '', '  ', 'Buffer', 'buffer '])).toEqual(['pH', 'Buffer'])
  })

  it('suggests tags in use, prefixes first, without those already chosen', () => {
    const all = ['anaerobico', 'aerobico', 'Batteri', 'carbonio'].map(tag)
    expect(suggestTags(all, 'aer', [])).toEqual(['aerobico', 'anaerobico'])
    expect(suggestTags(all, 'AER', ['Aerobico'])).toEqual(['anaerobico'])
    expect(suggestTags(all, '', ['carbonio'], 2)).toEqual(['anaerobico', 'aerobico'])
  })

  it('filters the board by one tag, in any case', () => {
    const by = tagsByExperiment([
      { experiment_id: 'e1', id: 't1', name: 'pH' },
      { experiment_id: 'e1', id: 't2', name: 'lento' },
      { experiment_id: 'e2', id: 't2', name: 'lento' },
    ])
    const ids = ['e1', 'e2', 'e3'].map((id) => ({ id }))
    expect(ids.filter(tagFilter(by, null)).map((e) => e.id)).toEqual(['e1', 'e2', 'e3'])
    expect(ids.filter(tagFilter(by, 'PH')).map((e) => e.id)).toEqual(['e1'])
    expect(ids.filter(tagFilter(by, 'lento')).map((e) => e.id)).toEqual(['e1', 'e2'])
  })
})
