import { utils, write, type WorkSheet } from '@e965/xlsx'
import { describe, expect, it } from 'vitest'
import { isoDateText, spreadsheetDateText } from './dates'
import { datasetName } from './datasetSection'
import { parseDelimited } from './delimitedText'
import { FileParseError, READ_FAILURE } from './fileKind'
import { readDataFile } from './readDataFile'
import { sheetChoices, sheetTable, readWorkbook } from './spreadsheet'

describe('date texts', () => {
  it.each([
    ['2024-03-01', '2024-03-01'],
    ['2024-02-29', '2024-02-29'],
    ['2024-03-01T14:05', '2024-03-01T14:05'],
    ['2024-03-01 14:05:09', '2024-03-01T14:05:09'],
    ['2024-03-01T14:05:09.250Z', '2024-03-01T14:05:09.250Z'],
    ['2024-03-01T14:05:09+01:00', '2024-03-01T14:05:09+01:00'],
    [' 01/03/2024 ', '2024-03-01'],
    // Day first, as an Italian file writes it, even where the month could come first.
    ['03/04/2024', '2024-04-03'],
    ['1/3/2024', '2024-03-01'],
    ['01/03/2024 14:05', '2024-03-01T14:05'],
    ['01/03/2024 9:05:30', '2024-03-01T09:05:30'],
    // Not dates: impossible days and times, the month first, partial forms, plain numbers.
    ['2023-02-29', null],
    ['2024-13-01', null],
    ['31/04/2024', null],
    ['02/13/2024', null],
    ['01/03/2024 24:00', null],
    ['2024-03-01T10:61', null],
    ['01/03/24', null],
    ['2024-3-1', null],
    ['2024', null],
    ['20240301', null],
    ['45292', null],
    ['1.5', null],
    ['-2024-03-01', null],
    ['', null],
  ])('%j is %j', (text, iso) => {
    expect(isoDateText(text)).toBe(iso)
  })
})

describe('date columns of delimited files', () => {
  it('keeps date and date-time columns as ISO text, a year column as numbers, and the rest as it was', () => {
    const csv = [
      'giorno,ora,anno,codice,misto,valore',
      '01/03/2024,01/03/2024 14:05,2024,007,2024-03-01,1.5',
      '2024-03-02,2024-03-02T08:00,2025,008,31/02/2024,2',
      ',,,,,',
    ].join('\n')
    expect(parseDelimited(csv, ',')).toEqual({
      columns: ['giorno', 'ora', 'anno', 'codice', 'misto', 'valore'],
      rows: [
        ['2024-03-01', '2024-03-01T14:05', 2024, '007', '2024-03-01', 1.5],
        ['2024-03-02', '2024-03-02T08:00', 2025, '008', '31/02/2024', 2],
        ['', '', null, '', '', null],
      ],
    })
  })

  it('a column of American dates is left alone, not half read', () => {
    const table = parseDelimited('data\n01/02/2024\n12/25/2024\n', ',')
    expect(table.rows).toEqual([['01/02/2024'], ['12/25/2024']])
  })

  it('TSV dates too', () => {
    expect(parseDelimited('quando\tn\n05/06/2024 07:08\t3', '\t').rows).toEqual([['2024-06-05T07:08', 3]])
  })
})

describe('spreadsheet dates', () => {
  it.each([
    [45292, 'dd/mm/yyyy', false, '2024-01-01'],
    [45292, 'm/d/yy', false, '2024-01-01'],
    [45352.5, 'dd/mm/yyyy hh:mm', false, '2024-03-01T12:00:00'],
    [45352.25, 'yyyy-mm-dd', false, '2024-03-01T06:00:00'],
    [45292, '[$-410]d mmmm yyyy;@', false, '2024-01-01'],
    [0.5, 'hh:mm:ss', false, '12:00:00'],
    [1, 'dd/mm/yyyy', false, '1900-01-01'],
    [59, 'dd/mm/yyyy', false, '1900-02-28'],
    [61, 'dd/mm/yyyy', false, '1900-03-01'],
    [0, 'dd/mm/yyyy', true, '1904-01-01'],
    [43830, 'dd/mm/yyyy', true, '2024-01-01'],
    // Numbers whose format is not a date stay numbers.
    [45292, 'General', false, null],
    [45292, '0.00', false, null],
    [45292, '"giorni" 0', false, null],
    [60, 'dd/mm/yyyy', false, null],
    [-1, 'dd/mm/yyyy', false, null],
  ])('%f as %j (1904: %s) is %j', (serial, format, date1904, iso) => {
    expect(spreadsheetDateText(serial, format, date1904)).toBe(iso)
  })
})

// A workbook written by the spreadsheet library itself, so the reader meets real files.
function workbook(kind: 'xlsx' | 'xls', sheets: [string, WorkSheet, hidden?: boolean][]): Uint8Array<ArrayBuffer> {
  const book = utils.book_new()
  for (const [name, sheet] of sheets) utils.book_append_sheet(book, sheet, name)
  book.Workbook = { Sheets: sheets.map(([name, , hidden]) => ({ name, Hidden: hidden ? 1 : 0 })) }
  return new Uint8Array(write(book, { type: 'array', bookType: kind }) as ArrayBuffer)
}

const measures = (): WorkSheet => ({
  '!ref': 'A1:C3',
  A1: { t: 's', v: 'quando' },
  B1: { t: 's', v: 'giorno' },
  C1: { t: 's', v: 'valore' },
  A2: { t: 'n', v: 45352.5, z: 'dd/mm/yyyy hh:mm' },
  B2: { t: 'n', v: 45352, z: 'dd/mm/yyyy' },
  C2: { t: 'n', v: 2024 },
  A3: { t: 'n', v: 45353.75, z: 'dd/mm/yyyy hh:mm' },
  B3: { t: 'n', v: 45353, z: 'yyyy-mm-dd' },
  C3: { t: 'n', v: 45353 },
})

describe('workbooks', () => {
  it.each(['xlsx', 'xls'] as const)('%s: date cells come in as dates, numbers as numbers', (kind) => {
    const table = sheetTable(readWorkbook(workbook(kind, [['Misure', measures()]])))
    expect(table).toEqual({
      columns: ['quando', 'giorno', 'valore'],
      rows: [
        ['2024-03-01T12:00:00', '2024-03-01', 2024],
        ['2024-03-02T18:00:00', '2024-03-02', 45353],
      ],
    })
  })

  it('offers the sheets a user sees that hold something, and reads the one chosen', () => {
    const book = readWorkbook(
      workbook('xlsx', [
        ['Misure', measures()],
        ['Vuoto', {}],
        ['Tabelle', utils.aoa_to_sheet([['k'], [1]]), true],
        ['Note', utils.aoa_to_sheet([['testo'], ['a'], ['b'], ['c']])],
      ]),
    )
    expect(sheetChoices(book)).toEqual([
      { name: 'Misure', rows: 2 },
      { name: 'Note', rows: 3 },
    ])
    expect(sheetTable(book, 'Note')).toEqual({ columns: ['testo'], rows: [['a'], ['b'], ['c']] })
  })

  it('asks for the sheet of a workbook of several, and names the dataset after it', async () => {
    const bytes = workbook('xlsx', [
      ['Misure', measures()],
      ['Note', utils.aoa_to_sheet([['testo'], ['a']])],
    ])
    const asked: string[][] = []
    const table = await readDataFile(new File([bytes], 'prova.xlsx'), {
      chooseSheet: async (sheets) => (asked.push(sheets.map((s) => s.name)), 'Note'),
    })
    expect(asked).toEqual([['Misure', 'Note']])
    expect([table.sheet, table.columns_json, table.rowCount]).toEqual(['Note', '["testo"]', 1])
    expect(datasetName('prova.xlsx', table.sheet)).toBe('prova (Note)')
    expect(datasetName('prova.xlsx', undefined)).toBe('prova')
  })

  it('a workbook of one sheet is read without a question', async () => {
    const bytes = workbook('xlsx', [['Misure', measures()], ['Nascosto', utils.aoa_to_sheet([['x'], [1]]), true]])
    const table = await readDataFile(new File([bytes], 'uno.xlsx'), {
      chooseSheet: () => Promise.reject(new Error('not asked')),
    })
    expect([table.sheet, table.rowCount]).toEqual([undefined, 2])
  })
})

describe('unreadable files', () => {
  const noSheets = { chooseSheet: () => Promise.reject(new Error('not asked')) }
  it.each([
    ['rotto.parquet', 'PAR1 questo non è un file parquet PAR1', READ_FAILURE.parquet],
    ['corto.parquet', 'PAR', READ_FAILURE.parquet],
    ['rotto.xlsx', new Uint8Array([0x50, 0x4b, 0x03, 0x04, 1, 2, 3, 4, 5, 6, 7, 8]), READ_FAILURE.spreadsheet],
  ])('%s fails with an Italian message', async (name, content, message) => {
    const failure = await readDataFile(new File([content], name), noSheets).catch((e: unknown) => e)
    expect(failure).toBeInstanceOf(FileParseError)
    expect((failure as Error).message).toBe(message)
  })
})
