// The size expressions of the 3-D extension's post-processing graph ("width * dpr / 4",
// "[width * 1.0 / 2, height / 2]"), read by a small parser instead of being compiled as
// script: the page's content policy refuses string evaluation, and a size needs no more than
// arithmetic on three names. The build puts this reader in the extension's place (see
// build-plugins/compositorWithoutEval.ts).

export type SizeValue = number | SizeValue[]
export type SizeFunction = (width: number, height: number, dpr?: number) => SizeValue

type Node =
  | { kind: 'number'; value: number }
  | { kind: 'name'; name: 'width' | 'height' | 'dpr' }
  | { kind: 'negate'; operand: Node }
  | { kind: 'binary'; op: '+' | '-' | '*' | '/'; left: Node; right: Node }
  | { kind: 'list'; items: Node[] }

function tokenize(text: string): string[] {
  const pattern = /\s*(?:(\d+(?:\.\d*)?(?:[eE][+-]?\d+)?|\.\d+(?:[eE][+-]?\d+)?)|(width|height|dpr)\b|([-+*/()[\],]))/y
  const source = text.trimEnd()
  const tokens: string[] = []
  while (pattern.lastIndex < source.length) {
    const m = pattern.exec(source)
    if (!m) throw new Error('Invalid expression.')
    tokens.push((m[1] ?? m[2] ?? m[3]) as string)
  }
  return tokens
}

/** Parses `text` once; the function it gives evaluates it for a size. Anything beyond numbers,
 *  the names width, height and dpr, + - * /, parentheses and [lists] is refused. */
export function compileSizeExpression(text: string): SizeFunction {
  const tokens = tokenize(text)
  let pos = 0
  const peek = () => tokens[pos]
  const take = (want?: string): string => {
    const token = tokens[pos]
    if (token === undefined || (want !== undefined && token !== want)) throw new Error('Invalid expression.')
    pos++
    return token
  }
  const primary = (): Node => {
    const token = take()
    if (token === '(') {
      const inner = sum()
      take(')')
      return inner
    }
    if (token === '[') {
      const items: Node[] = []
      if (peek() !== ']') {
        items.push(sum())
        while (peek() === ',') {
          take(',')
          items.push(sum())
        }
      }
      take(']')
      return { kind: 'list', items }
    }
    if (token === '-') return { kind: 'negate', operand: primary() }
    if (token === '+') return primary()
    if (token === 'width' || token === 'height' || token === 'dpr') return { kind: 'name', name: token }
    const value = Number(token)
    if (!Number.isFinite(value)) throw new Error('Invalid expression.')
    return { kind: 'number', value }
  }
  const product = (): Node => {
    let left = primary()
    while (peek() === '*' || peek() === '/') left = { kind: 'binary', op: take() as '*' | '/', left, right: primary() }
    return left
  }
  const sum = (): Node => {
    let left = product()
    while (peek() === '+' || peek() === '-') left = { kind: 'binary', op: take() as '+' | '-', left, right: product() }
    return left
  }
  const tree = sum()
  if (pos !== tokens.length) throw new Error('Invalid expression.')
  return (width, height, dpr = 1) => evaluate(tree, { width, height, dpr })
}

function evaluate(node: Node, names: { width: number; height: number; dpr: number }): SizeValue {
  switch (node.kind) {
    case 'number':
      return node.value
    case 'name':
      return names[node.name]
    case 'list':
      return node.items.map((item) => evaluate(item, names))
    case 'negate':
      return -scalar(evaluate(node.operand, names))
    case 'binary': {
      const a = scalar(evaluate(node.left, names))
      const b = scalar(evaluate(node.right, names))
      if (node.op === '+') return a + b
      if (node.op === '-') return a - b
      if (node.op === '*') return a * b
      return a / b
    }
  }
}

function scalar(value: SizeValue): number {
  if (typeof value !== 'number') throw new Error('Invalid expression.')
  return value
}
