// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest'
import { renderNote } from './noteMarkdown'

function parse(body: string): HTMLElement {
  const root = document.createElement('div')
  root.innerHTML = renderNote(body)
  return root
}

/** What a note must never put on the page: markup it did not make, handlers, or a target that
 *  is not a web or mail address. */
function hazards(root: HTMLElement): string[] {
  const found: string[] = []
  for (const el of root.querySelectorAll('*')) {
    const tag = el.tagName.toLowerCase()
    if (/^(script|style|iframe|img|object|embed|svg|math|form|input|link|meta|base)$/.test(tag)) found.push(tag)
    for (const attr of el.attributes) {
      if (attr.name.startsWith('on')) found.push(`${tag}[${attr.name}]`)
      if ((attr.name === 'href' || attr.name === 'src') && !/^(https?:\/\/|mailto:)/i.test(attr.value))
        found.push(`${tag}[${attr.name}=${attr.value}]`)
    }
  }
  return found
}

describe('a note rendered from Markdown', () => {
  it.each([
    ['raw script', '<script>alert(1)</script>'],
    ['raw image with a handler', '<img src=x onerror=alert(1)>'],
    ['raw link', '<a href="javascript:alert(1)">x</a>'],
    ['raw block', '<div onclick="alert(1)">\n\nx\n</div>'],
    ['javascript: link', '[x](javascript:alert(1))'],
    ['upper-case scheme', '[x](JAVASCRIPT:alert(1))'],
    ['scheme split by an entity', '[x](java&#x09;script:alert(1))'],
    ['scheme behind blanks', '[x](<  javascript:alert(1)>)'],
    ['data: link', '[x](data:text/html;base64,PHNjcmlwdD4=)'],
    ['vbscript: link', '[x](vbscript:msgbox(1))'],
    ['autolink', '<javascript:alert(1)>'],
    ['reference link', '[x][r]\n\n[r]: javascript:alert(1)'],
    ['image', '![a](https://example.org/a.png)'],
    ['image with a quoted handler in its text', '![a" onerror="alert(1)](https://example.org/a.png)'],
    ['image with a javascript: source', '![a](javascript:alert(1))'],
    ['handler in a table cell', '| a | b |\n|---|---|\n| <b onmouseover=alert(1)>x</b> | 2 |'],
  ])('%s leaves nothing active', (_, body) => {
    expect(hazards(parse(body))).toEqual([])
  })

  it('keeps raw HTML readable as text', () => {
    expect(parse('<script>alert(1)</script>').textContent).toContain('<script>alert(1)</script>')
  })

  it.each([
    ['[sito](https://example.org/x)', 'https://example.org/x'],
    ['[posta](mailto:lab@example.org)', 'mailto:lab@example.org'],
    ['vedi https://example.org/y', 'https://example.org/y'],
    ['![grafico](https://example.org/g.png)', 'https://example.org/g.png'],
  ])('%s links to %s, opened outside the app', (body, href) => {
    const link = parse(body).querySelector('a')!
    expect(link.getAttribute('href')).toBe(href)
    expect(link.getAttribute('target')).toBe('_blank')
    expect(link.getAttribute('rel')).toContain('noopener')
  })

  it('draws tables, emphasis and lists, and keeps line breaks', () => {
    const root = parse('**pH** _stabile_\nseconda riga\n\n| a | b |\n|---|--:|\n| 1 | 2,5 |\n\n- uno\n- due')
    expect(root.querySelector('strong')?.textContent).toBe('pH')
    expect(root.querySelector('em')?.textContent).toBe('stabile')
    expect(root.querySelector('br')).not.toBeNull()
    expect([...root.querySelectorAll('th')].map((c) => c.textContent)).toEqual(['a', 'b'])
    expect([...root.querySelectorAll('td')].map((c) => c.textContent)).toEqual(['1', '2,5'])
    expect(root.querySelectorAll('li')).toHaveLength(2)
  })
})
