// A table as it travels to the back end: the `{"columns":…,"rows":…}` object a dataset command
// takes, ready as bytes, with what the section keeps of it afterwards. The parse worker makes
// it, so a large file is turned into text off the page's thread; its rows come to the page as
// UTF-8 bytes moved from the worker without a copy, and become text only if the whole table is
// ever needed (a chart, a comparison decodes them in its worker). A restore makes it from a
// stored version's texts without parsing them.
import { rememberPreview, SHOWN_ROWS, versionPreview } from './table'
import type { Cell, DatasetVersion, DatasetVersionSummary } from './types'

export interface EncodedTable {
  columns_json: string
  /** The rows' JSON text, or its UTF-8 bytes. */
  rows: string | Uint8Array<ArrayBuffer>
  rowCount: number
  /** The first rows, parsed, for the table view. */
  preview: Cell[][]
  /** The table as the JSON object `{"columns": […], "rows": […]}`. */
  body: Blob
  /** The sheet it was read from, when the file was a workbook of several. */
  sheet?: string
}

function encoded(columnsJson: string, rows: string | Uint8Array<ArrayBuffer>, rowCount: number, preview: Cell[][]): EncodedTable {
  return {
    columns_json: columnsJson,
    rows,
    rowCount,
    preview,
    body: new Blob(['{"columns":', columnsJson, ',"rows":', rows, '}'], {
      type: 'application/json',
    }),
  }
}

export function encodeTable(columns: string[], rows: unknown[][]): EncodedTable {
  const bytes = new TextEncoder().encode(JSON.stringify(rows))
  return encoded(JSON.stringify(columns), bytes, rows.length, rows.slice(0, SHOWN_ROWS))
}

/** A stored version's table, sent again as it is (a restore): the back end wrote both texts,
 *  so they go back without being parsed. */
export function encodeStored(
  version: Pick<DatasetVersion, 'columns_json' | 'rows_json' | 'row_count'>,
): EncodedTable {
  const preview = versionPreview(version, SHOWN_ROWS).rows
  return encoded(version.columns_json || '[]', version.rows_json || '[]', version.row_count, preview)
}

// The rows of versions made from an upload, as bytes, until something reads them as text.
const sentRows = new WeakMap<object, Uint8Array>()

/**
 * The version the back end answered for an upload (a summary) with the table that was sent
 * for it. `rows_json` is decoded from the bytes on first reading; the table view takes the
 * preview and a comparison takes the bytes (rowsOf), so neither decodes it.
 */
export function versionWithTable(summary: DatasetVersionSummary, table: EncodedTable): DatasetVersion {
  const version = { ...summary, columns_json: table.columns_json } as DatasetVersion
  const rows = table.rows
  if (typeof rows === 'string') {
    version.rows_json = rows
  } else {
    let text: string | null = null
    sentRows.set(version, rows)
    Object.defineProperty(version, 'rows_json', {
      enumerable: true,
      get: () => (text ??= new TextDecoder().decode(rows)),
    })
  }
  rememberPreview(version, table.preview, table.rowCount)
  return version
}

/** A version's rows as a worker may take them: the upload's bytes when the page has them. */
export function rowsOf(version: DatasetVersion): string | Uint8Array {
  return sentRows.get(version) ?? version.rows_json
}
