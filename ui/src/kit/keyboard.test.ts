// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest'
import { wrapTarget } from './keyboard'

describe('focus wrapping inside a dialog', () => {
  const items = ['a', 'b', 'c'].map((id) => Object.assign(document.createElement('button'), { id }))
  it.each([
    ['Tab on the last goes to the first', 'c', false, 'a'],
    ['Shift+Tab on the first goes to the last', 'a', true, 'c'],
    ['Tab in the middle is left to the browser', 'b', false, null],
    ['focus outside comes back in', null, false, 'a'],
  ] as const)('%s', (_, active, backwards, expected) => {
    const from = active ? items.find((i) => i.id === active)! : document.body
    expect(wrapTarget(items, from, backwards)?.id ?? null).toBe(expected)
  })
})
