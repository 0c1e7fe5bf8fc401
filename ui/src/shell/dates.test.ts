import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { formatDateTime, formatShortDateTime } from './dates'

describe('date patterns', () => {
  const saved = process.env.TZ
  beforeAll(() => {
    process.env.TZ = 'Europe/Rome'
  })
  afterAll(() => {
    process.env.TZ = saved
  })

  it.each([
    ['2024-03-05T13:07:00+00:00', '5 Mar 2024, 14:07', '5 Mar, 14:07'],
    ['2024-12-31T23:30:00.123456+00:00', '1 Jan 2025, 00:30', '1 Jan, 00:30'],
    ['2024-07-09T08:05:09.5+00:00', '9 Jul 2024, 10:05', '9 Jul, 10:05'],
    ['not a date', 'not a date', 'not a date'],
  ])('%s shows as %s / %s in local time', (timestamp, long, short) => {
    expect(formatDateTime(timestamp)).toBe(long)
    expect(formatShortDateTime(timestamp)).toBe(short)
  })
})
