// A table as it travels to the back end: its two JSON texts, as the store keeps them, and the
// same texts as the `{"columns":…,"rows":…}` object a dataset command takes. The parse worker
// makes it, so a large file is turned into text off the page's thread, and a restore makes it
// from a stored version's texts without parsing them.
import { versionTable } from './table'
import type { DatasetVersion } from './types'

export interface EncodedTable {
  columns_json: string
  rows_json: string
  rowCount: number
  /** The table as the JSON object `{"columns": […], "rows": […]}`. */
  body: Blob
}

export function encodeTexts(columnsJson: string, rowsJson: string, rowCount: number): EncodedTable {
  return {
    columns_json: columnsJson,
    rows_json: rowsJson,
    rowCount,
    body: new Blob(['{"columns":', columnsJson, ',"rows":', rowsJson, '}'], {
      type: 'application/json',
    }),
  }
}

export function encodeTable(columns: string[], rows: unknown[][]): EncodedTable {
  return encodeTexts(JSON.stringify(columns), JSON.stringify(rows), rows.length)
}

/** A stored version's table, sent again as it is (a restore). Texts that are not lists are
 *  sent as the empty lists a reader of the version would see. */
export function encodeStored(version: Pick<DatasetVersion, 'columns_json' | 'rows_json' | 'row_count'>): EncodedTable {
  const columns = version.columns_json || '[]'
  const rows = version.rows_json || '[]'
  if (columns.trimStart().startsWith('[') && rows.trimStart().startsWith('[')) {
    return encodeTexts(columns, rows, version.row_count)
  }
  const table = versionTable(version as DatasetVersion)
  return encodeTable(table.columns, table.rows)
}
