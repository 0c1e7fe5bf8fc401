import { describe, expect, it } from 'vitest'
import { humanSize, previewKind, progressPercent } from './format'

describe('attachment formatting', () => {
  it('shows sizes in human units', () => {
    const cases: Array<[number | null, string]> = [
      [null, '—'],
      [-1, '—'],
      [0, '0 B'],
      [1023, '1023 B'],
      [1024, '1 KB'],
      [1536, '1,5 KB'],
      [300 * 1024 * 1024, '300 MB'],
      [5 * 1024 ** 3 + 1024 ** 3 / 4, '5,3 GB'],
    ]
    for (const [bytes, shown] of cases) expect(humanSize(bytes)).toBe(shown)
  })

  it('previews only images the page can draw and text', () => {
    const cases: Array<[string | null, string]> = [
      ['image/png', 'image'],
      ['image/svg+xml', 'image'],
      ['image/webp', 'image'],
      ['image/tiff', 'none'],
      ['text/csv', 'text'],
      ['application/json', 'text'],
      ['application/pdf', 'none'],
      [null, 'none'],
    ]
    for (const [mime, kind] of cases) expect(previewKind(mime)).toBe(kind)
  })

  it('bounds the progress', () => {
    expect(progressPercent(null)).toBe(0)
    const p = { operation: 'add' as const, fileName: 'x', bytesTotal: 200, bytesDone: 50 }
    expect(progressPercent(p)).toBe(25)
    expect(progressPercent({ ...p, bytesDone: 500 })).toBe(100)
    expect(progressPercent({ ...p, bytesTotal: 0 })).toBe(0)
  })
})
