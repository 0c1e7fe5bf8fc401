// Reading a chosen data file into a table ready to send, by its kind. Runs inside the parse
// worker (see parseWorker), which supplies the progress report and the question of which sheet
// to read; each reader is imported only when a file of its kind arrives. Whatever a reader
// fails with, the caller gets a FileParseError in Italian: the reader's own English words name
// its internals and go to the console only.
import { encodeTable, type EncodedTable } from './encodedTable'
import { fileKindOf, FileParseError, READ_FAILURE, type FileKind } from './fileKind'
import type { SheetInfo } from './spreadsheet'
import type { ParsedTable } from './table'

export interface ReadHooks {
  progress?: (fraction: number) => void
  /** Asked only for a workbook of several sheets worth offering. */
  chooseSheet: (sheets: SheetInfo[]) => Promise<string>
}

type Read = ParsedTable & { sheet?: string }

async function read(kind: FileKind, file: File, hooks: ReadHooks): Promise<Read> {
  if (kind === 'csv' || kind === 'tsv') {
    const { parseDelimited } = await import('./delimitedText')
    const text = await file.text()
    return parseDelimited(text, kind === 'csv' ? ',' : '\t', hooks.progress)
  }
  const data = await file.arrayBuffer()
  hooks.progress?.(0.5)
  if (kind === 'spreadsheet') {
    const { readWorkbook, sheetChoices, sheetTable } = await import('./spreadsheet')
    const book = readWorkbook(data)
    const sheets = sheetChoices(book)
    if (sheets.length < 2) return sheetTable(book, sheets[0]?.name)
    const sheet = await hooks.chooseSheet(sheets)
    return { ...sheetTable(book, sheet), sheet }
  }
  const { parseColumnar } = await import('./columnar')
  return parseColumnar(data)
}

export async function readDataFile(file: File, hooks: ReadHooks): Promise<EncodedTable> {
  const kind = fileKindOf(file.name)
  let table: Read
  try {
    table = await read(kind, file, hooks)
  } catch (error) {
    console.error('nembrel: file reader', error)
    throw new FileParseError(READ_FAILURE[kind])
  }
  const encoded = encodeTable(table.columns, table.rows)
  return table.sheet === undefined ? encoded : { ...encoded, sheet: table.sheet }
}
