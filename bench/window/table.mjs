// The benchmark table, the same on both sides: 100,000 rows of 20 mixed cells (integers,
// decimals, text, a boolean and a null), about 50 MB as JSON.
export const ROUNDS = 3
export const ROW_COUNT = 100_000
export const columns = Array.from({ length: 20 }, (_, c) => `c${c}`)

export function makeRows() {
  const rows = []
  for (let i = 0; i < ROW_COUNT; i++) {
    const row = []
    for (let c = 0; c < 5; c++) row.push(i * 7 + c * 1000003)
    for (let c = 0; c < 5; c++) row.push(i * 0.37 + c / 3)
    for (let c = 0; c < 8; c++) row.push(`campione ${i} colonna ${c} città di riferimento`)
    row.push(i % 2 === 1)
    row.push(null)
    rows.push(row)
  }
  return rows
}
