// The dataset section and the chart builder in browser mode, as a user drives them.
import { readFileSync } from 'node:fs'
import path from 'node:path'
import type { Locator, Page } from '@playwright/test'
import { expect, startLocally, test } from '../support/fixtures'
import { nembrelCall, repoRoot, startServe, stopGroup, type Profile } from '../support/nembrel'

async function seedExperiment(profile: Profile): Promise<void> {
  const lines = (await nembrelCall(profile, 'research_line_list')) as Array<{ id: string }>
  const project = (await nembrelCall(profile, 'project_create', {
    input: { name: 'Crescita delle colture', researchLineId: lines[0]!.id },
  })) as { id: string }
  await nembrelCall(profile, 'experiment_create', {
    input: { projectId: project.id, title: 'Serra nord' },
  })
}

function csv(rows: number, first = 0): string {
  const lines = ['campione,altezza,gruppo']
  for (let i = 0; i < rows; i++) {
    const n = first + i
    lines.push(`s${n},${(n % 17) + 0.5},${['A', 'B', 'C'][((n % 3) + 3) % 3]}`)
  }
  return lines.join('\n')
}

async function openExperiment(page: Page): Promise<Locator> {
  await page.locator('.sidebar').getByRole('link', { name: 'Crescita delle colture' }).click()
  await page.locator('.experiment-card', { hasText: 'Serra nord' }).click()
  const section = page.locator('.datasets')
  await expect(section).toBeVisible()
  return section
}

/** The seeded experiment, served and open in the page; `run` gets its dataset section. */
async function withSection(
  page: Page,
  profile: Profile,
  run: (section: Locator) => Promise<void>,
): Promise<void> {
  await seedExperiment(profile)
  const app = await startServe(profile)
  try {
    await startLocally(page, app)
    await run(await openExperiment(page))
  } finally {
    await stopGroup(app.process)
  }
}

/** Chooses a CSV file with `text` in an upload field. */
function chooseCsv(input: Locator, name: string, text: string): Promise<void> {
  return input.setInputFiles({ name, mimeType: 'text/csv', buffer: Buffer.from(text) })
}

/** Screenshots in both themes, kept with the test's results for a person to look at. */
async function shoot(page: Page, name: string): Promise<void> {
  for (const theme of ['light', 'dark']) {
    await page.evaluate((t) => document.documentElement.setAttribute('data-theme', t), theme)
    await page.waitForTimeout(500)
    await page.screenshot({ path: test.info().outputPath(`${name}-${theme}.png`) })
  }
}

/** True when the chart's canvas has any painted pixel. */
async function canvasPainted(chart: Locator): Promise<boolean> {
  return chart.locator('canvas').first().evaluate((canvas: HTMLCanvasElement) => {
    const ctx = canvas.getContext('2d')
    if (!ctx) return false
    const data = ctx.getImageData(0, 0, canvas.width, canvas.height).data
    for (let i = 3; i < data.length; i += 4) if (data[i] !== 0) return true
    return false
  })
}

test('upload, re-upload with a reason, history, compare, restore, delete and undo', async ({
  page,
  profile,
}) => {
  test.setTimeout(240_000)
  await withSection(page, profile, async (section) => {
    await expect(section).toContainText('Nessun dataset caricato ancora.')

    await chooseCsv(section.getByTestId('dataset-upload'), 'misure.csv', csv(120))
    const chip = section.getByTestId('dataset-chip').filter({ hasText: 'misure' })
    await expect(chip).toContainText('120 righe')
    await expect(section.locator('.data-table tbody tr')).toHaveCount(50)
    await expect(section.getByTestId('table-range')).toHaveText('Righe 1–50 di 120')

    // A changed file as version 2, with a reason.
    await chooseCsv(section.getByTestId('dataset-reupload'), 'misure.csv', csv(121, -1))
    const reason = page.getByRole('dialog', { name: 'Nuova versione' })
    await reason.getByLabel('Perché stai ricaricando questo dataset? (facoltativo)').fill('aggiunto s-1')
    await reason.getByRole('button', { name: 'Carica versione' }).click()
    await expect(chip).toContainText('121 righe')
    await expect(section.getByRole('heading', { name: 'Differenze rispetto a v1' })).toBeVisible()
    await expect(section.locator('.dataset-diff')).toContainText('+1 righe')
    await shoot(page, 'dataset-panel')

    // Version 3 is the first file again; the reason dialog dismissed.
    await chooseCsv(section.getByTestId('dataset-reupload'), 'misure.csv', csv(120))
    await page.getByRole('dialog', { name: 'Nuova versione' }).getByRole('button', { name: 'Salta' }).click()
    await expect(chip).toContainText('120 righe')

    await section.getByRole('button', { name: 'Cronologia versioni (3)' }).click()
    const versions = section.locator('.datasets__version')
    await expect(versions).toHaveCount(3)
    await expect(versions.nth(1)).toContainText('aggiunto s-1')
    await versions.nth(2).getByRole('button', { name: 'Confronta' }).click()
    await expect(section.getByRole('heading', { name: 'Differenze rispetto a v1' })).toBeVisible()
    await expect(section.locator('.dataset-diff')).toContainText('Nessuna differenza')
    await expect(section.locator('.dataset-diff')).toContainText('Nessuna riga modificata.')

    // Restore v1 from v3: v4 with the restore note.
    await versions.nth(2).getByRole('button', { name: 'Ripristina' }).click()
    await expect(section.getByRole('button', { name: 'Nascondi cronologia' })).toBeVisible()
    await expect(versions).toHaveCount(4)
    await expect(versions.first()).toContainText('v4')
    await expect(versions.first()).toContainText('Ripristino della versione 1')

    // Delete and undo: nothing sent; the chip comes back.
    await chip.getByRole('button', { name: 'Elimina dataset' }).click()
    await expect(chip).toHaveCount(0)
    await section.locator('.datasets__undo').getByRole('button', { name: 'Annulla' }).click()
    await expect(chip).toHaveCount(1)
    await page.reload()
    const again = await openExperiment(page)
    await expect(again.getByTestId('dataset-chip')).toHaveCount(1)

    // Delete for real: gone after the undo time, also after a reload.
    await again.getByTestId('dataset-chip').getByRole('button', { name: 'Elimina dataset' }).click()
    await expect(again.locator('.datasets__undo')).toBeHidden({ timeout: 10_000 })
    await page.reload()
    const after = await openExperiment(page)
    await expect(after).toContainText('Nessun dataset caricato ancora.')
  })
})

test('"Annulla" while a large file is being sent leaves no dataset behind', async ({
  page,
  profile,
}) => {
  test.setTimeout(180_000)
  await withSection(page, profile, async (section) => {
    // Large enough that the back end is still storing it when "Annulla" is pressed.
    await chooseCsv(section.getByTestId('dataset-upload'), 'grande.csv', csv(400_000))
    const progress = section.locator('.datasets__progress')
    await expect(progress.locator('.datasets__stage')).toHaveText('invio', { timeout: 60_000 })
    await progress.getByRole('button', { name: 'Annulla' }).click()
    await expect(progress).toBeHidden()
    await expect(section).toContainText('Nessun dataset caricato ancora.')
    // Whatever the back end had received by then is gone once it has finished with it.
    await page.waitForTimeout(8_000)
    const left = await page.evaluate(async () => {
      type Api = Record<string, Record<string, (id?: string) => Promise<Array<{ id: string }>>>>
      const api = (window as unknown as { nembrel: Api }).nembrel
      const [project] = await api.projects!.list!()
      const [experiment] = await api.experiments!.list!(project!.id)
      return api.datasets!.listSummaries!(experiment!.id)
    })
    expect(left).toEqual([])
    await expect(section.locator('.datasets__error')).toHaveCount(0)
  })
})

test('one chart of each 2-D type is drawn, saved, reopened and exported', async ({
  page,
  profile,
}) => {
  // Six charts drawn one after the other: the charting component loads once, then each draws.
  test.setTimeout(300_000)
  await withSection(page, profile, async (section) => {
    await chooseCsv(section.getByTestId('dataset-upload'), 'misure.csv', csv(60))
    await expect(section.getByTestId('dataset-chip')).toContainText('60 righe')

    const types = ['Dispersione', 'Linea', 'Barre', 'Istogramma', 'Box plot', 'Heatmap']
    for (const label of types) {
      await section.getByRole('button', { name: 'Crea visualizzazione' }).click()
      const builder = page.getByTestId('visualization-builder')
      await builder.getByRole('button', { name: label, exact: true }).click()
      if (label === 'Barre' || label === 'Heatmap') {
        await builder.locator('select').first().selectOption('gruppo')
      }
      if (label === 'Box plot') {
        await builder.locator('select').first().selectOption('gruppo')
      }
      await builder.getByPlaceholder('Nome visualizzazione').fill(`Grafico ${label}`)
      const chart = builder.getByTestId('chart-view')
      await expect.poll(() => canvasPainted(chart), { timeout: 15_000 }).toBe(true)
      await builder.getByRole('button', { name: 'Salva visualizzazione' }).click()
      await expect(builder).toBeHidden()
      await expect(section.getByTestId('visualization-chip').filter({ hasText: `Grafico ${label}` })).toBeVisible()
    }

    // Reopen the bar chart: its type and name come back; export the three files.
    await section.getByTestId('visualization-chip').filter({ hasText: 'Grafico Barre' }).click()
    const builder = page.getByTestId('visualization-builder')
    await expect(builder.getByPlaceholder('Nome visualizzazione')).toHaveValue('Grafico Barre')
    await expect(builder.getByRole('button', { name: 'Barre', exact: true })).toHaveAttribute('aria-pressed', 'true')
    await expect.poll(() => canvasPainted(builder.getByTestId('chart-view'))).toBe(true)
    await shoot(page, 'builder-bar')

    const [png] = await Promise.all([
      page.waitForEvent('download'),
      builder.getByRole('button', { name: 'Esporta PNG' }).click(),
    ])
    expect(png.suggestedFilename()).toBe('Grafico Barre.png')
    const pngBytes = readFileSync((await png.path())!)
    expect(pngBytes.subarray(0, 8).toString('hex')).toBe('89504e470d0a1a0a')

    const [svg] = await Promise.all([
      page.waitForEvent('download'),
      builder.getByRole('button', { name: 'Esporta SVG' }).click(),
    ])
    expect(svg.suggestedFilename()).toBe('Grafico Barre.svg')
    const svgText = readFileSync((await svg.path())!, 'utf8')
    expect(svgText).toContain('<svg')
    expect(svgText).toContain('width="1200"')

    const [data] = await Promise.all([
      page.waitForEvent('download'),
      builder.getByRole('button', { name: 'Esporta dati (CSV)' }).click(),
    ])
    expect(data.suggestedFilename()).toBe('misure.csv')
    const csvText = readFileSync((await data.path())!, 'utf8')
    expect(csvText.split('\n')[0]).toBe('campione,altezza,gruppo')
    expect(csvText.split('\n')[1]).toBe('"s0","0.5","A"')
    expect(csvText.split('\n')).toHaveLength(61)

    await builder.getByRole('button', { name: 'Chiudi' }).click()
    await expect(builder).toBeHidden()

    // The dashboard's recent charts are drawn as thumbnails.
    await page.reload()
    const thumbnails = page.getByTestId('visualization-thumbnail')
    await expect(thumbnails.first()).toBeVisible()
    await expect.poll(() => canvasPainted(thumbnails.first().getByTestId('chart-view'))).toBe(true)
    await shoot(page, 'recent-charts')
  })
})

// A workbook of two sheets in the spreadsheet program's XML form, which the reader takes as an
// .xls file: dates carry their cell formats, as Excel writes them.
const TWO_SHEETS = `<?xml version="1.0"?>
<Workbook xmlns="urn:schemas-microsoft-com:office:spreadsheet" xmlns:ss="urn:schemas-microsoft-com:office:spreadsheet">
<Styles><Style ss:ID="d"><NumberFormat ss:Format="dd/mm/yyyy"/></Style><Style ss:ID="t"><NumberFormat ss:Format="dd/mm/yyyy hh:mm"/></Style></Styles>
<Worksheet ss:Name="Misure"><Table>
<Row><Cell><Data ss:Type="String">giorno</Data></Cell><Cell><Data ss:Type="String">quando</Data></Cell><Cell><Data ss:Type="String">valore</Data></Cell></Row>
<Row><Cell ss:StyleID="d"><Data ss:Type="DateTime">2024-03-01T00:00:00.000</Data></Cell><Cell ss:StyleID="t"><Data ss:Type="DateTime">2024-03-01T14:05:00.000</Data></Cell><Cell><Data ss:Type="Number">2024</Data></Cell></Row>
</Table></Worksheet>
<Worksheet ss:Name="Note di campo"><Table><Row><Cell><Data ss:Type="String">testo</Data></Cell></Row><Row><Cell><Data ss:Type="String">pioggia</Data></Cell></Row></Table></Worksheet>
</Workbook>`

/** A CSV of `rows` daily readings from 1 January 2024, day first as an Italian file has them. */
function readings(rows: number, change?: { row: number; value: string }): string {
  const lines = ['n,giorno,lettura']
  for (let i = 0; i < rows; i++) {
    const day = new Date(Date.UTC(2024, 0, 1 + i))
    const text = `${String(day.getUTCDate()).padStart(2, '0')}/${String(day.getUTCMonth() + 1).padStart(2, '0')}/${day.getUTCFullYear()}`
    lines.push(`${i + 1},${text},${change?.row === i + 1 ? change.value : (i % 7) + 0.25}`)
  }
  return lines.join('\n')
}

test('Parquet, a workbook of two sheets, dates, every row of a long table and old values in the diff', async ({
  page,
  profile,
}) => {
  test.setTimeout(240_000)
  // The page's content policy must let the Parquet reader compile its WebAssembly.
  const refused: string[] = []
  page.on('console', (m) => {
    if (/Content.Security.Policy|WebAssembly/i.test(m.text())) refused.push(m.text())
  })
  await withSection(page, profile, async (section) => {
    const upload = section.getByTestId('dataset-upload')
    const parquet = readFileSync(path.join(repoRoot, 'ui/src/datasets/fixtures/sample.parquet'))
    await upload.setInputFiles({ name: 'campioni.parquet', mimeType: 'application/octet-stream', buffer: parquet })
    await expect(section.getByTestId('dataset-chip').filter({ hasText: 'campioni' })).toContainText('3 righe')
    await expect(section.locator('.data-table tbody tr').first()).toHaveText(/1\s*a\s*1\s*1,5\s*true/)
    expect(refused).toEqual([])

    // A broken file says so in Italian.
    await upload.setInputFiles({ name: 'rotto.parquet', mimeType: 'application/octet-stream', buffer: Buffer.from('PAR1 niente PAR1') })
    await expect(section.locator('.datasets__error')).toHaveText(/^Il file Parquet non si può leggere/)

    // A workbook of several sheets asks which one.
    await upload.setInputFiles({ name: 'serra.xls', mimeType: 'application/vnd.ms-excel', buffer: Buffer.from(TWO_SHEETS) })
    const choice = page.getByRole('dialog', { name: 'Quale foglio importare?' })
    await expect(choice).toContainText('Note di campo')
    await shoot(page, 'sheet-choice')
    await choice.getByRole('button', { name: 'Importa' }).click()
    await expect(section.getByTestId('dataset-chip').filter({ hasText: 'serra (Misure)' })).toBeVisible()
    await expect(section.locator('.data-table tbody tr').first()).toHaveText(/2024-03-01\s*2024-03-01T14:05:00\s*2\.024/)

    // A long table of dates: stored as ISO dates, every page reachable.
    await chooseCsv(upload, 'letture.csv', readings(1234))
    await expect(section.getByTestId('dataset-chip').filter({ hasText: 'letture' })).toContainText('1234 righe')
    const table = section.locator('.data-table')
    await expect(table.locator('tbody tr').first()).toHaveText(/^\s*1\s*1\s*2024-01-01\s*0,25\s*$/)
    await table.getByRole('button', { name: 'Ultima pagina' }).click()
    await expect(section.getByTestId('table-range')).toHaveText('Righe 1201–1234 di 1234')
    await expect(table.locator('tbody tr')).toHaveCount(34)
    await expect(table.locator('tbody tr').last()).toHaveText(/^\s*1234\s*1\.234\s*2027-05-18/)
    const pageField = table.getByLabel('Pagina', { exact: true })
    await pageField.fill('13')
    await pageField.press('Enter')
    await expect(section.getByTestId('table-range')).toHaveText('Righe 601–650 di 1234')
    await expect(table.locator('tbody tr').first()).toHaveText(/^\s*601\s*601\s*2025-08-23/)
    await shoot(page, 'table-pages')

    // A new version with one reading changed: the diff shows the old value beside the new one.
    await chooseCsv(section.getByTestId('dataset-reupload'), 'letture.csv', readings(1234, { row: 1200, value: '99' }))
    await page.getByRole('dialog', { name: 'Nuova versione' }).getByRole('button', { name: 'Salta' }).click()
    const diff = section.locator('.dataset-diff')
    await expect(diff).toContainText('1 righe modificate')
    const changed = diff.locator('td.changed')
    await expect(changed).toHaveCount(1)
    // CSV numbers are numbers, in Italian form as everywhere in the table.
    const before = String((1199 % 7) + 0.25).replace('.', ',')
    await expect(changed.locator('del')).toHaveText(before)
    await expect(changed).toHaveText(`${before} → 99`)
    await shoot(page, 'diff-old-values')
    expect(refused).toEqual([])
  })
})
