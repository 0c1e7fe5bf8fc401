import { readFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import { describe, expect, it } from 'vitest'
import { rewriteCompositor } from '../../build-plugins/compositorWithoutEval'
import { compileSizeExpression } from './sizeExpression'

describe('size expressions of the 3-D extension', () => {
  it.each([
    ['width', 800],
    ['height * 1.0', 600],
    ['width * dpr / 4', 400],
    [' [width * 1.0 / 2, height / 2] ', [400, 300]],
    ['[width * dpr, height * dpr]', [1600, 1200]],
    ['(width + height) / -2 + 1e1', -690],
    ['.5 * width - 3', 397],
  ])('%j for 800×600 at ratio 2 is %j', (text, value) => {
    expect(compileSizeExpression(text)(800, 600, 2)).toEqual(value)
  })

  it.each(['alert(1)', 'width; fetch', 'window', 'width *', '[width', 'width height', '(width', '[1] * 2', 'constructor', ''])(
    '%j is refused',
    (text) => {
      expect(() => compileSizeExpression(text)(1, 1)).toThrow('Invalid expression.')
    },
  )

  it('the installed extension is rewritten to read them without evaluating a string', () => {
    const require = createRequire(import.meta.url)
    const file = require.resolve('claygl/src/createCompositor.js')
    const result = rewriteCompositor(readFileSync(file, 'utf8'), '/reader.ts')
    expect(result).not.toHaveProperty('error')
    const code = 'code' in result ? result.code : ''
    expect(code).not.toMatch(/new Function|eval\(/)
    expect(code).toContain('import { compileSizeExpression as __compileSizeExpression } from "/reader.ts"')
    expect(rewriteCompositor('function tryConvertExpr() {}')).toHaveProperty('error')
  })
})
