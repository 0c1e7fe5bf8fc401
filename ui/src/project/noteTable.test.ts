import { describe, expect, it } from 'vitest'
import { insertBlock, parseTabText, tabTextToMarkdown } from './noteTable'

describe('a spreadsheet range pasted into a note', () => {
  it('becomes a Markdown table with its first row as header', () => {
    expect(tabTextToMarkdown('campione\tpH\tT (°C)\r\nA1\t7,2\t20\r\nA2\t6,9\t21\r\n')).toBe(
      ['| campione | pH | T (°C) |', '| --- | --- | --- |', '| A1 | 7,2 | 20 |', '| A2 | 6,9 | 21 |'].join('\n'),
    )
  })

  it.each([
    ['a pipe is escaped', 'a|b\tc\n1\t2', '| a\\|b | c |'],
    ['a quoted cell keeps its tab and quote, its line break becomes a blank', '"x\ty ""z"""\t"due\nrighe"\n1\t2', '| x\ty "z" | due righe |'],
    ['a short row is padded', 'a\tb\tc\n1\t2\n', '| 1 | 2 |  |'],
    ['empty cells stay empty', 'a\t\tc\n\t2\t', '|  | 2 |  |'],
  ])('%s', (_, text, expectedLine) => {
    expect(tabTextToMarkdown(text)!.split('\n')).toContain(expectedLine)
  })

  it.each([
    ['plain text', 'una riga\nun’altra'],
    ['one row only', 'a\tb\tc\n'],
    ['a row without a tab', 'a\tb\nsolo testo\n'],
  ])('%s stays as pasted', (_, text) => {
    expect(tabTextToMarkdown(text)).toBeNull()
  })

  it('reads a quote that opens no quoted cell as an ordinary character', () => {
    expect(parseTabText('5" schermo\t"b\n')).toEqual([['5" schermo', '"b']])
  })

  it.each([
    ['into an empty note', '', 0, 0, 'T\n\n', 3],
    ['after a line of text', 'Misure:', 7, 7, 'Misure:\n\nT\n\n', 12],
    ['over a selection, before more text', 'prima XX dopo', 6, 8, 'prima \n\nT\n\n dopo', 11],
    ['on an empty line after text', 'riga\n', 5, 5, 'riga\n\nT\n\n', 9],
  ])('goes %s on lines of its own', (_, value, start, end, expected, cursor) => {
    const next = insertBlock(value, start, end, 'T')
    expect(next.value).toBe(expected)
    expect(next.cursor).toBe(cursor)
  })
})
