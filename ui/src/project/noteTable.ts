// A range copied from a spreadsheet arrives on the clipboard as tab-separated text (a cell with
// a tab, a line break or a quote is quoted, with quotes doubled); in a note it becomes a
// Markdown table, its first row the header.

/** The rows and cells of tab-separated text. */
export function parseTabText(text: string): string[][] {
  const rows: string[][] = []
  let row: string[] = []
  let cell = ''
  let at = 0
  const endCell = () => {
    row.push(cell)
    cell = ''
  }
  const endRow = () => {
    endCell()
    rows.push(row)
    row = []
  }
  while (at < text.length) {
    const ch = text[at]!
    if (ch === '"' && cell === '') {
      // A quoted cell runs to the quote that is not doubled.
      let end = at + 1
      let value = ''
      while (end < text.length) {
        if (text[end] === '"') {
          if (text[end + 1] === '"') {
            value += '"'
            end += 2
            continue
          }
          break
        }
        value += text[end]
        end++
      }
      const next = text[end + 1]
      if (end < text.length && (next === undefined || next === '\t' || next === '\n' || next === '\r')) {
        cell = value
        at = end + 1
        continue
      }
      // Not a well-formed quoted cell: the quote is an ordinary character.
    }
    if (ch === '\t') endCell()
    else if (ch === '\r' && text[at + 1] === '\n') {
      endRow()
      at++
    } else if (ch === '\n' || ch === '\r') endRow()
    else cell += ch
    at++
  }
  if (cell !== '' || row.length > 0) endRow()
  return rows
}

function markdownCell(value: string): string {
  return value
    .replace(/\s*\r?\n\s*/g, ' ')
    .trim()
    .replace(/\\/g, '\\\\')
    .replace(/\|/g, '\\|')
}

/** The Markdown table for clipboard text that looks like a spreadsheet range (at least two
 *  rows and two columns, every row with a tab), or null for any other text. */
export function tabTextToMarkdown(text: string): string | null {
  if (!text.includes('\t')) return null
  const rows = parseTabText(text).filter((row) => row.some((cell) => cell.trim() !== ''))
  if (rows.length < 2 || rows.some((row) => row.length < 2)) return null
  const width = Math.max(...rows.map((row) => row.length))
  const line = (cells: readonly string[]) =>
    `| ${Array.from({ length: width }, (_, i) => markdownCell(cells[i] ?? '')).join(' | ')} |`
  const [header, ...body] = rows
  return [line(header!), line(Array(width).fill('---')), ...body.map(line)].join('\n')
}

/** The text area's new value and cursor after pasting `table` over the selection: the table
 *  stands apart, a blank line on either side, so neither the text before it nor what is typed
 *  next runs into it. */
export function insertBlock(
  value: string,
  selectionStart: number,
  selectionEnd: number,
  table: string,
): { value: string; cursor: number; inserted: string } {
  const before = value.slice(0, selectionStart)
  const after = value.slice(selectionEnd)
  const lead = before === '' ? '' : before.endsWith('\n\n') ? '' : before.endsWith('\n') ? '\n' : '\n\n'
  const trail = after.startsWith('\n\n') ? '' : after.startsWith('\n') ? '\n' : '\n\n'
  const inserted = `${lead}${table}${trail}`
  return { value: before + inserted + after, cursor: before.length + inserted.length, inserted }
}
