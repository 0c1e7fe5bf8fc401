// @vitest-environment happy-dom
import { mount } from '@vue/test-utils'
import { describe, expect, it } from 'vitest'
import { ICON_NAMES, KitIcon } from './index'

describe('KitIcon', () => {
  it.each(ICON_NAMES)('draws "%s" as strokes in the text colour at the text size', (name) => {
    const svg = mount(KitIcon, { props: { name } }).get('svg')
    expect(svg.attributes()).toMatchObject({
      width: '1em',
      height: '1em',
      stroke: 'currentColor',
      fill: 'none',
      'aria-hidden': 'true',
    })
    expect(svg.findAll('path').length).toBeGreaterThan(0)
    expect(svg.text()).toBe('')
  })

  it('names itself only when it stands alone', () => {
    const svg = mount(KitIcon, { props: { name: 'folder', label: 'Cartella' } }).get('svg')
    expect(svg.attributes('role')).toBe('img')
    expect(svg.attributes('aria-label')).toBe('Cartella')
    expect(svg.attributes('aria-hidden')).toBeUndefined()
  })
})
