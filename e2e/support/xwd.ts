// Reads the screen of an Xvfb server started with `-fbdir DIR` (the file DIR/Xvfb_screen0 is the
// live frame buffer in XWD format), so the native-window test needs no screenshot tool.
import { readFileSync, writeFileSync } from 'node:fs'
import { deflateSync } from 'node:zlib'

export interface Screen {
  width: number
  height: number
  /** RGB, 3 bytes per pixel, row after row. */
  rgb: Buffer
}

// XWD header: 25 big-endian 32-bit fields, then the window name, then the colour map.
export function readXwd(path: string): Screen {
  const file = readFileSync(path)
  const field = (i: number) => file.readUInt32BE(i * 4)
  const headerSize = field(0)
  const width = field(4)
  const height = field(5)
  const byteOrder = field(7) // 0 LSBFirst, 1 MSBFirst
  const bitsPerPixel = field(11)
  const bytesPerLine = field(12)
  const ncolors = field(19)
  if (bitsPerPixel !== 32) throw new Error(`unsupported XWD depth: ${bitsPerPixel} bits per pixel`)
  const [redMask, greenMask, blueMask] = [field(14), field(15), field(16)]
  const offset = headerSize + ncolors * 12
  const rgb = Buffer.alloc(width * height * 3)
  const shift = (mask: number) => Math.log2(mask & -mask)
  const [rs, gs, bs] = [shift(redMask), shift(greenMask), shift(blueMask)]
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const at = offset + y * bytesPerLine + x * 4
      const pixel = byteOrder === 0 ? file.readUInt32LE(at) : file.readUInt32BE(at)
      const o = (y * width + x) * 3
      rgb[o] = (pixel & redMask) >>> rs
      rgb[o + 1] = (pixel & greenMask) >>> gs
      rgb[o + 2] = (pixel & blueMask) >>> bs
    }
  }
  return { width, height, rgb }
}

/** How many distinct colours the screen shows: 1 for a blank screen, hundreds for text. */
export function distinctColours(screen: Screen): number {
  const seen = new Set<number>()
  for (let i = 0; i < screen.rgb.length; i += 3) {
    seen.add((screen.rgb[i] << 16) | (screen.rgb[i + 1] << 8) | screen.rgb[i + 2])
  }
  return seen.size
}

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1
  return c >>> 0
})

function crc32(data: Buffer): number {
  let c = 0xffffffff
  for (const byte of data) c = crcTable[(c ^ byte) & 0xff] ^ (c >>> 8)
  return (c ^ 0xffffffff) >>> 0
}

function chunk(type: string, data: Buffer): Buffer {
  const length = Buffer.alloc(4)
  length.writeUInt32BE(data.length)
  const body = Buffer.concat([Buffer.from(type, 'latin1'), data])
  const crc = Buffer.alloc(4)
  crc.writeUInt32BE(crc32(body))
  return Buffer.concat([length, body, crc])
}

/** Saves the screen as a PNG (kept with the test results, for a person to look at). */
export function writePng(screen: Screen, path: string): void {
  const header = Buffer.alloc(13)
  header.writeUInt32BE(screen.width, 0)
  header.writeUInt32BE(screen.height, 4)
  header[8] = 8 // bit depth
  header[9] = 2 // truecolour
  const rows = Buffer.alloc((screen.width * 3 + 1) * screen.height)
  for (let y = 0; y < screen.height; y++) {
    const start = y * (screen.width * 3 + 1)
    rows[start] = 0 // no filter
    screen.rgb.copy(rows, start + 1, y * screen.width * 3, (y + 1) * screen.width * 3)
  }
  writeFileSync(
    path,
    Buffer.concat([
      Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
      chunk('IHDR', header),
      chunk('IDAT', deflateSync(rows)),
      chunk('IEND', Buffer.alloc(0)),
    ]),
  )
}
