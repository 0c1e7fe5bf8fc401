// Where an export goes: in browser mode an ordinary download; in the desktop window, whose web
// view refuses page downloads, through the host's save dialog.
import { useBridge } from '../shell/bridge'
import { downloadBlob } from '../shell/browserServices'
import { notifySuccess } from '../shell/notices'

function inDesktopWindow(): boolean {
  return useBridge().platform !== 'browser'
}

async function toBase64(blob: Blob): Promise<string> {
  const bytes = new Uint8Array(await blob.arrayBuffer())
  let binary = ''
  const step = 0x8000
  for (let i = 0; i < bytes.length; i += step) {
    binary += String.fromCharCode(...bytes.subarray(i, i + step))
  }
  return btoa(binary)
}

/** Saves the blob under the proposed name; resolves once saved or the dialog is cancelled. */
export async function saveExport(fileName: string, blob: Blob): Promise<void> {
  if (!inDesktopWindow()) {
    downloadBlob(fileName, blob)
    notifySuccess('File esportato', fileName)
    return
  }
  const saved = await useBridge().exports.saveFile({ fileName, contentBase64: await toBase64(blob) })
  if (saved?.ok) notifySuccess('File esportato', saved.filePath ?? fileName)
}

/** The bytes of a base64 data URL (what the chart's image export gives). */
export function dataUrlToBlob(url: string): Blob {
  const comma = url.indexOf(',')
  const type = /^data:([^;,]+)/.exec(url)?.[1] ?? 'application/octet-stream'
  const text = url.slice(comma + 1)
  if (!/;base64,/.test(url.slice(0, comma + 1))) {
    return new Blob([decodeURIComponent(text)], { type })
  }
  const binary = atob(text)
  const bytes = new Uint8Array(binary.length)
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i)
  return new Blob([bytes], { type })
}
