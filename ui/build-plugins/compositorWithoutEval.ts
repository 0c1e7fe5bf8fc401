// A build step for the 3-D chart extension. Its post-processing graph reads size expressions
// ("expr(width * dpr / 4)") by compiling them with `new Function`, which the page's content
// policy (script-src 'self', no 'unsafe-eval') refuses, so no 3-D chart could draw. This step
// rewrites that one call in the library's module to our own arithmetic reader as the bundle is
// made; the library itself stays as installed. If a new version of the library no longer has
// the call as written here, the build stops rather than ship a 3-D chart that cannot draw.
import { fileURLToPath } from 'node:url'
import type { Plugin } from 'vite'

const MODULE = /[\\/]claygl[\\/]src[\\/]createCompositor\.js$/
const EVAL_CALL = "new Function('width', 'height', 'dpr', 'return ' + exprRes[1])"
const READER = fileURLToPath(new URL('../src/visualizations/sizeExpression.ts', import.meta.url))

/** The module's text with the evaluated call replaced, or an error text when it is not there. */
export function rewriteCompositor(code: string, readerPath: string = READER): { code: string } | { error: string } {
  const at = code.indexOf(EVAL_CALL)
  if (at < 0 || code.indexOf(EVAL_CALL, at + 1) >= 0) {
    return { error: 'the 3-D extension no longer compiles its size expressions as expected; review build-plugins/compositorWithoutEval.ts' }
  }
  const rewritten = code.replace(EVAL_CALL, '__compileSizeExpression(exprRes[1])')
  return { code: `import { compileSizeExpression as __compileSizeExpression } from ${JSON.stringify(readerPath)};\n${rewritten}` }
}

export function compositorWithoutEval(): Plugin {
  return {
    name: 'nembrel:compositor-without-eval',
    enforce: 'pre',
    transform(code, id) {
      if (!MODULE.test(id.split('?')[0] ?? id)) return null
      const result = rewriteCompositor(code)
      if ('error' in result) this.error(result.error)
      return { code: result.code, map: null }
    },
  }
}
