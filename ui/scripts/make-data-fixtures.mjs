// Writes the small spreadsheet and Parquet files the dataset reader tests use:
//   node scripts/make-data-fixtures.mjs
// They are made here, from code, so their content is known cell by cell.
import { writeFileSync } from 'node:fs'
import { brotliCompressSync, gzipSync } from 'node:zlib'
import { fileURLToPath } from 'node:url'
import { utils, write } from '@e965/xlsx'
import { parquetWriteBuffer } from 'hyparquet-writer'

const out = (name) => fileURLToPath(new URL(`../src/datasets/fixtures/${name}`, import.meta.url))

// Sheet 1: a header with a numeric name, a number typed as 007, a boolean, a blank row inside
// the range, a date cell (serial 45292 = 2024-01-01), an error cell and a gap.
const sheet = {
  '!ref': 'A1:D4',
  A1: { t: 's', v: 'id' },
  B1: { t: 's', v: 'codice' },
  C1: { t: 'n', v: 3 },
  D1: { t: 's', v: 'attivo' },
  A2: { t: 'n', v: 1 },
  B2: { t: 'n', v: 7, z: '000' },
  C2: { t: 's', v: 'testo' },
  D2: { t: 'b', v: true },
  A4: { t: 'n', v: 2.5 },
  C4: { t: 'n', v: 45292, z: 'yyyy-mm-dd' },
  D4: { t: 'e', v: 0x07, w: '#DIV/0!' },
}
const other = utils.aoa_to_sheet([['ignorato'], [1]])
const book = utils.book_new()
utils.book_append_sheet(book, sheet, 'Misure')
utils.book_append_sheet(book, other, 'Altro')
writeFileSync(out('sample.xlsx'), write(book, { type: 'buffer', bookType: 'xlsx' }))
writeFileSync(out('sample.xls'), write(book, { type: 'buffer', bookType: 'biff8' }))

const columnData = [
  { name: 'campione', data: ['a', 'b', 'c'], type: 'STRING' },
  { name: 'conteggio', data: [1n, 2n, 9007199254740993n], type: 'INT64' },
  { name: 'valore', data: [1.5, null, -2], type: 'DOUBLE' },
  { name: 'ok', data: [true, false, true], type: 'BOOLEAN' },
]
writeFileSync(out('sample.parquet'), new Uint8Array(parquetWriteBuffer({ columnData })))
writeFileSync(
  out('sample-uncompressed.parquet'),
  new Uint8Array(parquetWriteBuffer({ columnData, codec: 'UNCOMPRESSED' })),
)
// Codecs the browser has no built-in reader for, written with Node's own zlib.
const compressors = { GZIP: (input) => new Uint8Array(gzipSync(input)) }
compressors.BROTLI = (input) => new Uint8Array(brotliCompressSync(input))
for (const codec of Object.keys(compressors)) {
  writeFileSync(
    out(`sample-${codec.toLowerCase()}.parquet`),
    new Uint8Array(parquetWriteBuffer({ columnData, codec, compressors })),
  )
}
writeFileSync(
  out('empty.parquet'),
  new Uint8Array(parquetWriteBuffer({ columnData: [{ name: 'x', data: [], type: 'DOUBLE' }] })),
)
