// How attachments are described to the user: sizes in human units, which files the panel can
// show inline, and how far a long copy has come.
import type { AttachmentProgress } from './types'

const UNITS = ['B', 'KB', 'MB', 'GB', 'TB']

/** "512 B", "1,5 KB", "300 MB": powers of 1024, one decimal below 10, Italian comma. */
export function humanSize(bytes: number | null | undefined): string {
  if (bytes === null || bytes === undefined || !Number.isFinite(bytes) || bytes < 0) return '—'
  let value = bytes
  let unit = 0
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024
    unit += 1
  }
  if (unit === 0) return `${bytes} B`
  const shown = value < 10 ? (Math.round(value * 10) / 10).toFixed(1) : String(Math.round(value))
  return `${shown.replace('.', ',').replace(/,0$/, '')} ${UNITS[unit]}`
}

const IMAGE_TYPES = new Set(['image/png', 'image/jpeg', 'image/svg+xml', 'image/webp'])

export type PreviewKind = 'image' | 'text' | 'none'

/** What a click on the attachment shows inside the panel. */
export function previewKind(mimeType: string | null | undefined): PreviewKind {
  if (!mimeType) return 'none'
  if (IMAGE_TYPES.has(mimeType)) return 'image'
  if (mimeType.startsWith('text/') || mimeType === 'application/json' || mimeType === 'application/xml')
    return 'text'
  return 'none'
}

/** 0 to 100, for the progress bar. */
export function progressPercent(p: AttachmentProgress | null): number {
  if (!p || p.bytesTotal <= 0) return 0
  return Math.min(100, Math.max(0, Math.round((p.bytesDone / p.bytesTotal) * 100)))
}

/** "Versioni (3)". */
export function versionsLabel(count: number): string {
  return `Versioni (${count})`
}
