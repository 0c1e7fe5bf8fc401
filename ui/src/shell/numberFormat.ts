// Numbers and dates as an Italian reader writes them: "1.500,5", "05/03/2024 14:30". Written
// by hand rather than through Intl so that every engine (Node in tests, Chromium, the desktop
// window's web view) gives the same text: Italian CLDR data leaves four-digit numbers ungrouped.

const GROUP = '.'
const DECIMAL = ','

function groupThousands(digits: string): string {
  return digits.replace(/\B(?=(\d{3})+(?!\d))/g, GROUP)
}

/** `value` with a dot between thousands and a decimal comma. Without `fractionDigits`, up to
 *  six decimals and no trailing zeros; with it, exactly that many. Very small or very large
 *  magnitudes are written in scientific form ("1,5e-9"). */
export function formatNumber(value: number, fractionDigits?: number): string {
  if (Number.isNaN(value)) return ''
  if (!Number.isFinite(value)) return value > 0 ? '∞' : '-∞'
  const magnitude = Math.abs(value)
  if (fractionDigits === undefined && magnitude !== 0 && (magnitude < 1e-6 || magnitude >= 1e15)) {
    const [mantissa = '', exponent = ''] = value.toExponential().split('e')
    const short = String(Number(Number(mantissa).toFixed(3)))
    return `${short.replace('.', DECIMAL)}e${exponent.replace('+', '')}`
  }
  const fixed = fractionDigits === undefined ? String(Number(magnitude.toFixed(6))) : magnitude.toFixed(fractionDigits)
  const [whole = '0', fraction] = fixed.split('.')
  const zero = /^[0.]*$/.test(fixed)
  const sign = value < 0 && !zero ? '-' : ''
  return `${sign}${groupThousands(whole)}${fraction ? DECIMAL + fraction : ''}`
}

/** `value` in its shortest exact form with the Italian separators ("1.500,125", "1,5e-9"): what
 *  a table of measurements shows, where rounding to a few decimals would hide a digit. */
export function formatNumberExact(value: number): string {
  if (!Number.isFinite(value)) return formatNumber(value)
  const text = String(value)
  if (text.includes('e')) return text.replace('.', DECIMAL).replace('e+', 'e')
  const sign = text.startsWith('-') ? '-' : ''
  const [whole = '0', fraction] = text.slice(sign.length).split('.')
  return `${sign}${groupThousands(whole)}${fraction ? DECIMAL + fraction : ''}`
}

const two = (n: number) => String(n).padStart(2, '0')

/** A point in time (milliseconds) as local "dd/mm/yyyy", with " hh:mm" when it is not midnight
 *  and ":ss" when it has seconds. */
export function formatDateTime(ms: number): string {
  const d = new Date(ms)
  if (Number.isNaN(d.getTime())) return ''
  const date = `${two(d.getDate())}/${two(d.getMonth() + 1)}/${d.getFullYear()}`
  const h = d.getHours()
  const m = d.getMinutes()
  const s = d.getSeconds()
  if (h === 0 && m === 0 && s === 0) return date
  return `${date} ${two(h)}:${two(m)}${s ? `:${two(s)}` : ''}`
}
