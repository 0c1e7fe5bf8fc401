// Whether this page can draw with WebGL at all: asked once of a scratch canvas, whose context
// is given back at once so it does not count against the browser's limit of live contexts.
let answer: boolean | undefined

export function webglAvailable(): boolean {
  answer ??= probe()
  return answer
}

function probe(): boolean {
  try {
    const gl = document.createElement('canvas').getContext('webgl')
    if (!gl) return false
    gl.getExtension('WEBGL_lose_context')?.loseContext()
    return true
  } catch {
    return false
  }
}
