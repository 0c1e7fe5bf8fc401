// What the exports write and what their files are called.
import { cellText } from '../datasets/table'
import type { Cell } from '../datasets/types'

/** The header line unquoted; each value quoted with inner quotes doubled; LF between lines and
 *  none after the last. */
export function tableToCsv(columns: string[], rows: Cell[][]): string {
  const lines = [columns.join(',')]
  for (const row of rows) {
    lines.push(Array.from(row, (cell) => `"${cellText(cell).replaceAll('"', '""')}"`).join(','))
  }
  return lines.join('\n')
}

/** `name` with the extension, or the fallback base when the name is blank. */
export function exportFileName(name: string, fallback: string, extension: string): string {
  const base = name.trim() === '' ? fallback : name
  return `${base}.${extension}`
}
