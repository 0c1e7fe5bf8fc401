import { readFileSync } from 'node:fs'
import { describe, expect, it } from 'vitest'
import { parseColumnar } from './columnar'
import { parseDelimited } from './delimitedText'
import { datasetNameFromFile, fileKindOf, FileParseError } from './fileKind'
import { parseSpreadsheet } from './spreadsheet'

const fixture = (name: string) => {
  const bytes = readFileSync(new URL(`./fixtures/${name}`, import.meta.url))
  return bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) as ArrayBuffer
}

describe('file kinds and names', () => {
  it.each([
    ['misure.csv', 'misure', 'csv'],
    ['a.b.tsv', 'a.b', 'tsv'],
    ['DATI.XLSX', 'DATI', 'spreadsheet'],
    ['vecchio.xls', 'vecchio', 'spreadsheet'],
    ['run.parquet', 'run', 'parquet'],
  ])('%s is named %s and read as %s', (file, name, kind) => {
    expect(datasetNameFromFile(file)).toBe(name)
    expect(fileKindOf(file)).toBe(kind)
  })

  it.each([
    ['note.txt', 'Formato file non supportato: .txt'],
    ['senza-estensione', 'Formato file non supportato: .'],
    ['dati.csv.gz', 'Formato file non supportato: .gz'],
  ])('%s is refused with its own message', (file, message) => {
    expect(() => fileKindOf(file)).toThrow(FileParseError)
    expect(() => fileKindOf(file)).toThrow(message)
  })

  it('keeps a name whose dot has nothing after it', () => {
    expect(datasetNameFromFile('strano.')).toBe('strano.')
  })
})

describe('delimited text', () => {
  it.each([
    ['header and rows', 'a,b\n1,x\n2,y', { columns: ['a', 'b'], rows: [[1, 'x'], [2, 'y']] }],
    ['byte-order mark dropped', '\ufeffa,b\n1,2', { columns: ['a', 'b'], rows: [[1, 2]] }],
    ['CR LF line ends', 'a,b\r\n1,2\r\n', { columns: ['a', 'b'], rows: [[1, 2]] }],
    ['CR line ends', 'a,b\r1,2\r3,4', { columns: ['a', 'b'], rows: [[1, 2], [3, 4]] }],
    ['mixed line ends', 'a,b\r\n1,2\n3,4\r5,6', {
      columns: ['a', 'b'],
      rows: [[1, 2], [3, 4], [5, 6]],
    }],
    ['empty line skipped', 'a,b\n\n1,2\n', { columns: ['a', 'b'], rows: [[1, 2]] }],
    ['delimiters only', 'a,b,c\n,,\n', { columns: ['a', 'b', 'c'], rows: [['', '', '']] }],
    ['a code with leading zeros stays text', 'codice\n007\n1.5', { columns: ['codice'], rows: [['007'], ['1.5']] }],
    ['numbers become numbers, a blank cell among them nothing', 'n,x\n0.25,a\n,b\n-3e2,c', {
      columns: ['n', 'x'],
      rows: [[0.25, 'a'], [null, 'b'], [-300, 'c']],
    }],
    ['quoted delimiter, line break, doubled quote', 'a,b\n"x,y","r1\nr2"\n"di ""lui""",z', {
      columns: ['a', 'b'],
      rows: [['x,y', 'r1\nr2'], ['di "lui"', 'z']],
    }],
    ['ragged rows kept as they are', 'a,b\n1\n1,2,3', {
      columns: ['a', 'b'],
      rows: [[1], [1, 2, 3]],
    }],
    ['nothing at all', '', { columns: [], rows: [] }],
    ['only blank lines', '\n\n', { columns: [], rows: [] }],
  ])('CSV: %s', (_name, text, expected) => {
    expect(parseDelimited(text, ',')).toEqual(expected)
  })

  it('reads a bad quote without stopping', () => {
    const table = parseDelimited('a,b\n"aperto,1\n2,3', ',')
    expect(table.columns).toEqual(['a', 'b'])
    expect(table.rows.length).toBeGreaterThan(0)
  })

  it('TSV splits on tabs only', () => {
    expect(parseDelimited('a\tb,c\n1\t2,3', '\t')).toEqual({
      columns: ['a', 'b,c'],
      rows: [[1, '2,3']],
    })
  })

  it('reports progress up to the whole text and reads the same rows', () => {
    const text = 'a,b\n' + Array.from({ length: 40000 }, (_, i) => `${i},"v ${i}"`).join('\n')
    const seen: number[] = []
    const table = parseDelimited(text, ',', (f) => seen.push(f))
    expect(table.rows).toHaveLength(40000)
    expect(table.rows[39999]).toEqual([39999, 'v 39999'])
    expect(seen.at(-1)).toBe(1)
    expect(seen.length).toBeGreaterThan(1)
  })
})

describe('spreadsheets', () => {
  it.each(['sample.xlsx', 'sample.xls'])('%s: first sheet, raw values', (name) => {
    const table = parseSpreadsheet(fixture(name))
    expect(table.columns).toEqual(['id', 'codice', '3', 'attivo'])
    expect(table.rows).toHaveLength(3)
    expect(table.rows[0]).toEqual([1, 7, 'testo', true])
    expect(table.rows[1]).toEqual([])
    // The date cell comes in as its date, not its serial day number; the error cell and the
    // gap are absent.
    const last = table.rows[2] as unknown[]
    expect(last).toHaveLength(3)
    expect(last[0]).toBe(2.5)
    expect(1 in last ? last[1] : undefined).toBeUndefined()
    expect(last[2]).toBe('2024-01-01')
  })
})

describe('Parquet', () => {
  it.each(['sample.parquet', 'sample-uncompressed.parquet', 'sample-gzip.parquet', 'sample-brotli.parquet'])(
    '%s: fields in order, 64-bit integers as numbers',
    async (name) => {
      const table = await parseColumnar(fixture(name))
      expect(table.columns).toEqual(['campione', 'conteggio', 'valore', 'ok'])
      expect(table.rows).toEqual([
        ['a', 1, 1.5, true],
        ['b', 2, null, false],
        ['c', 9007199254740992, -2, true],
      ])
      expect(typeof table.rows[2]?.[1]).toBe('number')
    },
  )

  it('a file without records gives no columns and no rows', async () => {
    expect(await parseColumnar(fixture('empty.parquet'))).toEqual({ columns: [], rows: [] })
  })
})
