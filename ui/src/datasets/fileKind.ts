// What kind of data file a name stands for, and the dataset name it gives. Kept apart from
// the readers so that the first view never loads any of them.

export const ACCEPTED_FILE_TYPES = '.csv,.tsv,.xlsx,.xls,.parquet'

export type FileKind = 'csv' | 'tsv' | 'spreadsheet' | 'parquet'

/** A failure raised by the interface itself, whose message the upload area shows as is. */
export class FileParseError extends Error {
  override name = 'FileParseError'
}

/** The user stopped the reading (the upload's "Annulla", or no sheet chosen): nothing to show. */
export class ParseCancelled extends Error {
  override name = 'ParseCancelled'
}

/** The upload area's text for a failure that brings no Italian message of its own. */
export const UNREADABLE_FILE = 'Errore durante la lettura del file.'

// What the user reads when a reader gives up on a file. The readers' own messages are English
// and name their internals; they go to the console only.
export const READ_FAILURE: Record<FileKind, string> = {
  csv: 'Il file CSV non si può leggere: controlla che sia un file di testo.',
  tsv: 'Il file TSV non si può leggere: controlla che sia un file di testo.',
  spreadsheet: 'Il file Excel non si può leggere: potrebbe essere danneggiato o protetto da password.',
  parquet:
    'Il file Parquet non si può leggere: potrebbe essere danneggiato o usare una compressione non supportata.',
}

/** The text after the last "." of the name, lower-cased ("" when there is no dot). */
export function extensionOf(fileName: string): string {
  const dot = fileName.lastIndexOf('.')
  return dot < 0 ? '' : fileName.slice(dot + 1).toLowerCase()
}

/** The reader for a file name; an unknown extension fails with the message the user sees. */
export function fileKindOf(fileName: string): FileKind {
  const ext = extensionOf(fileName)
  switch (ext) {
    case 'csv':
      return 'csv'
    case 'tsv':
      return 'tsv'
    case 'xlsx':
    case 'xls':
      return 'spreadsheet'
    case 'parquet':
      return 'parquet'
    default:
      throw new FileParseError(`Formato file non supportato: .${ext}`)
  }
}

/** The file name without its last extension, when at least one character follows the dot. */
export function datasetNameFromFile(fileName: string): string {
  const dot = fileName.lastIndexOf('.')
  return dot >= 0 && dot < fileName.length - 1 ? fileName.slice(0, dot) : fileName
}
