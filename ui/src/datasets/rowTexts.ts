// Cutting a stored row list (the `rows_json` of a version) into the text of each row without
// parsing it: a table of hundreds of thousands of rows is parsed only where a row is needed.
import type { Cell } from './types'

const QUOTE = 34
const BACKSLASH = 92
const OPEN_LIST = 91
const CLOSE_LIST = 93
const OPEN_OBJECT = 123
const CLOSE_OBJECT = 125
const COMMA = 44

/** A list with no list or object inside it: texts (escapes followed) and other values. */
const FLAT_ROW = /\[(?:"(?:[^"\\]|\\.)*"|[^[\]{}"])*\]/y

const isSpace = (c: number) => c === 32 || c === 9 || c === 10 || c === 13

/** Index of the quote that closes the string opened at `open`, or -1. */
function stringEnd(text: string, open: number): number {
  let at = open
  for (;;) {
    at = text.indexOf('"', at + 1)
    if (at < 0) return -1
    let slashes = 0
    while (text.charCodeAt(at - 1 - slashes) === BACKSLASH) slashes++
    if (slashes % 2 === 0) return at
  }
}

/**
 * The text of each element of a JSON list whose elements are all lists, in order; null when the
 * text is anything else (empty, not a list, an element that is not a list, unbalanced), for the
 * caller to parse it the ordinary way. Only the structure is followed; a row's own text is
 * checked by JSON.parse when the row is parsed (stored texts are written by the back end and
 * always well formed). With a `limit`, the cutting stops after that many rows and the rest of
 * the text is not looked at.
 */
export function splitRowTexts(text: string, limit = Infinity): string[] | null {
  const n = text.length
  let i = 0
  while (i < n && isSpace(text.charCodeAt(i))) i++
  if (text.charCodeAt(i) !== OPEN_LIST) return null
  i++
  const rows: string[] = []
  while (i < n && isSpace(text.charCodeAt(i))) i++
  if (text.charCodeAt(i) === CLOSE_LIST) return trailingOnly(text, i + 1) ? rows : null
  for (;;) {
    if (rows.length >= limit) return rows
    if (text.charCodeAt(i) !== OPEN_LIST) return null
    const start = i
    // Most rows hold no list or object: one native match takes the whole row.
    FLAT_ROW.lastIndex = i
    if (FLAT_ROW.test(text)) {
      i = FLAT_ROW.lastIndex
      rows.push(text.slice(start, i))
    } else {
      i = nestedRowEnd(text, i)
      if (i < 0) return null
      rows.push(text.slice(start, i))
    }
    while (i < n && isSpace(text.charCodeAt(i))) i++
    const c = text.charCodeAt(i)
    if (c === CLOSE_LIST) return trailingOnly(text, i + 1) ? rows : null
    if (c !== COMMA) return null
    i++
    while (i < n && isSpace(text.charCodeAt(i))) i++
  }
}

/** The index just after the list that opens at `open`, following nesting; -1 if unbalanced. */
function nestedRowEnd(text: string, open: number): number {
  const n = text.length
  let i = open
  let depth = 0
  for (;;) {
    if (i >= n) return -1
    const c = text.charCodeAt(i)
    if (c === QUOTE) {
      const end = stringEnd(text, i)
      if (end < 0) return -1
      i = end + 1
      continue
    }
    if (c === OPEN_LIST || c === OPEN_OBJECT) depth++
    else if (c === CLOSE_LIST || c === CLOSE_OBJECT) {
      depth--
      if (depth === 0) return i + 1
    }
    i++
  }
}

function trailingOnly(text: string, from: number): boolean {
  for (let i = from; i < text.length; i++) if (!isSpace(text.charCodeAt(i))) return false
  return true
}

export function parseRow(text: string): Cell[] {
  const parsed: unknown = JSON.parse(text)
  return Array.isArray(parsed) ? (parsed as Cell[]) : []
}
