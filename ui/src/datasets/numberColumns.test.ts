import { describe, expect, it } from 'vitest'
import { keepNumberColumns, plainNumber } from './numberColumns'

describe('numbers in delimited files', () => {
  it.each([
    ['0.25', 0.25],
    ['-3', -3],
    ['+4.', 4],
    ['.5', 0.5],
    [' 12 ', 12],
    ['1e-6', 1e-6],
    ['0', 0],
    ['0.0001', 0.0001],
    ['123456789012345', 123456789012345],
    // Not numbers to read: a code, a barcode, Italian decimals, words, special values.
    ['007', null],
    ['1234567890123456', null],
    ['0,25', null],
    ['1.500,5', null],
    ['12 kg', null],
    ['NaN', null],
    ['Infinity', null],
    ['0x1A', null],
    ['1e999', null],
    ['', null],
  ])('%j', (text, expected) => {
    expect(plainNumber(text)).toBe(expected)
  })

  it('turns whole columns only, leaving settled and mixed columns and short rows alone', () => {
    const rows = [
      ['1.5', 'a', '2024-01-01', '3'],
      ['', '2', '2024-01-02'],
      ['2', '3', '2024-01-03', ' '],
    ]
    expect(keepNumberColumns(4, rows, [2])).toEqual([0, 3])
    expect(rows).toEqual([
      [1.5, 'a', '2024-01-01', 3],
      [null, '2', '2024-01-02'],
      [2, '3', '2024-01-03', null],
    ])
  })
})
