// CSV and TSV reading. The delimiter comes from the file's kind and is never guessed; the texts
// of a column of dates are brought to ISO 8601 (see dates), a column of plain numbers becomes
// numbers (see numberColumns), every other value stays text; the first row names the columns.
// Runs inside the parse worker.
import Papa from 'papaparse'
import { keepDateColumns } from './dates'
import { keepNumberColumns } from './numberColumns'
import type { ParsedTable } from './table'

const BOM = '\ufeff'

// The reader settles on one kind of line end per file. A file that mixes them (CR LF from one
// editor, LF from another) is brought to LF first so every line end is honoured; line breaks
// inside quoted values of such a file come out as LF.
function normalizeMixedLineEnds(text: string): string {
  const crlf = text.includes('\r\n')
  const bareCr = /\r(?!\n)/.test(text)
  const bareLf = /(^|[^\r])\n/.test(text)
  const kinds = Number(crlf) + Number(bareCr) + Number(bareLf)
  return kinds > 1 ? text.replace(/\r\n?/g, '\n') : text
}

export type ProgressFn = (fraction: number) => void

export function parseDelimited(
  text: string,
  delimiter: ',' | '\t',
  onProgress?: ProgressFn,
): ParsedTable {
  let input = text.startsWith(BOM) ? text.slice(BOM.length) : text
  input = normalizeMixedLineEnds(input)
  const all: string[][] = []
  const total = input.length || 1
  // The string reader takes `chunk` too, though its type does not declare it.
  const config = {
    delimiter,
    header: false,
    dynamicTyping: false,
    // Only lines that are entirely empty go; a line of delimiters gives a row of empty texts.
    skipEmptyLines: true,
    // Quoting errors are reported by the reader but never stop it: its best reading is kept.
    chunkSize: 1 << 18,
    chunk: (results: Papa.ParseResult<string[]>) => {
      for (const row of results.data) all.push(row)
      onProgress?.(Math.min(1, results.meta.cursor / total))
    },
  }
  Papa.parse<string[]>(input, config as Papa.ParseConfig<string[]>)
  if (all.length === 0) return { columns: [], rows: [] }
  const [head, ...rows] = all
  const columns = head ?? []
  keepNumberColumns(columns.length, rows, keepDateColumns(columns.length, rows))
  return { columns, rows }
}
