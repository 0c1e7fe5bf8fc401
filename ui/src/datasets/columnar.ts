// Parquet reading: every record of the file, its fields in the order of the first record.
// 64-bit integers become ordinary numbers (JSON cannot carry them otherwise); all other values
// are kept as read. Loaded only when such a file is chosen.
import { parquetReadObjects } from 'hyparquet'
import { compressors } from 'hyparquet-compressors'
import type { ParsedTable } from './table'
import type { Cell } from './types'

function plain(value: unknown): Cell {
  if (typeof value === 'bigint') return Number(value)
  if (Array.isArray(value)) return value.map(plain)
  if (value && typeof value === 'object' && Object.getPrototypeOf(value) === Object.prototype) {
    const out: Record<string, unknown> = {}
    for (const [k, v] of Object.entries(value)) out[k] = plain(v)
    return out
  }
  return value
}

export async function parseColumnar(data: ArrayBuffer): Promise<ParsedTable> {
  const records = (await parquetReadObjects({ file: data, compressors })) as Record<
    string,
    unknown
  >[]
  const first = records[0]
  if (!first) return { columns: [], rows: [] }
  const columns = Object.keys(first)
  const rows = records.map((record) => columns.map((name) => plain(record[name])))
  return { columns, rows }
}
