import { describe, expect, it } from 'vitest'
import { isDateColumn, isoDateMs } from './dateColumns'
import { formatDateTime, formatNumber, formatNumberExact } from '../shell/numberFormat'

describe('Italian numbers', () => {
  it.each([
    [1500.5, undefined, '1.500,5'],
    [1500, undefined, '1.500'],
    [-1234567.125, undefined, '-1.234.567,125'],
    [0.1 + 0.2, undefined, '0,3'],
    [999, undefined, '999'],
    [0, undefined, '0'],
    [-0.0000001, undefined, '-1e-7'],
    [1.5e-9, undefined, '1,5e-9'],
    [2.5e20, undefined, '2,5e20'],
    [5, 1, '5,0'],
    [-0.04, 1, '0,0'],
    [12345.678, 2, '12.345,68'],
    [Infinity, undefined, '∞'],
    [NaN, undefined, ''],
  ])('%d (%s decimals) is written %j', (value, digits, text) => {
    expect(formatNumber(value, digits)).toBe(text)
  })

  // A table keeps every digit a measurement has; only the separators change.
  it.each([
    [1500.5, '1.500,5'],
    [0.123456789012, '0,123456789012'],
    [-1234567.125, '-1.234.567,125'],
    [1.5e-9, '1,5e-9'],
    [2.5e21, '2,5e21'],
    [-0, '0'],
    [-Infinity, '-∞'],
  ])('%d is shown in full as %j', (value, text) => {
    expect(formatNumberExact(value)).toBe(text)
  })
})

describe('dates', () => {
  it.each([
    ['2024-03-05', new Date(2024, 2, 5).getTime()],
    ['2024-03-05T14:30', new Date(2024, 2, 5, 14, 30).getTime()],
    ['2024-03-05 14:30:15.250', new Date(2024, 2, 5, 14, 30, 15, 250).getTime()],
    ['2024-03-05T14:30:00Z', Date.UTC(2024, 2, 5, 14, 30)],
    ['2024-03-05T14:30:00+02:00', Date.UTC(2024, 2, 5, 12, 30)],
    ['2024-03-05T14:30:00-0130', Date.UTC(2024, 2, 5, 16, 0)],
    ['2024-02-30', null],
    ['2024-13-01', null],
    ['2024-03-05T24:00', null],
    ['2024', null],
    ['05/03/2024', null],
    [20240305, null],
    ['', null],
  ])('%j is %s', (text, ms) => {
    expect(isoDateMs(text)).toBe(ms)
  })

  it.each([
    [[['2024-01-01'], [''], [null], ['2024-01-02']], true],
    [[['2024-01-01'], ['x']], false],
    [[[''], [null]], false],
    [[[2024]], false],
  ])('column %j is of dates: %s', (rows, expected) => {
    expect(isDateColumn(rows, 0)).toBe(expected)
  })

  it.each([
    [new Date(2024, 2, 5).getTime(), '05/03/2024'],
    [new Date(2024, 2, 5, 9, 7).getTime(), '05/03/2024 09:07'],
    [new Date(2024, 11, 31, 23, 59, 58).getTime(), '31/12/2024 23:59:58'],
  ])('%d is written %j', (ms, text) => {
    expect(formatDateTime(ms)).toBe(text)
  })
})
