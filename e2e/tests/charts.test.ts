// Charts as a scientist publishes them, in browser mode under the page's real content policy:
// a 3-D chart drawn with WebGL (SwiftShader's software GL stands in for a graphics card), and
// exported figures read back from the downloaded files.
import { readFileSync } from 'node:fs'
import { inflateSync } from 'node:zlib'
import type { Locator, Page } from '@playwright/test'
import { expect, startLocally, test } from '../support/fixtures'
import { nembrelCall, startServe, stopGroup, type Profile } from '../support/nembrel'

test.use({
  launchOptions: {
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--use-gl=angle', '--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--ignore-gpu-blocklist', '--no-first-run'],
  },
})

/** Ninety days of two groups' measurements, with a running index for the 3-D chart. */
function measurements(): string {
  const lines = ['indice,giorno,altezza,peso,gruppo']
  for (let i = 0; i < 90; i++) {
    const day = new Date(Date.UTC(2024, 0, 1 + i)).toISOString().slice(0, 10)
    const group = i % 2 ? 'Controllo' : 'Trattato'
    lines.push(`${i},${day},${1000 + i * 25.5},${(i * 7) % 31},${group}`)
  }
  return lines.join('\n')
}

async function withBuilder(page: Page, profile: Profile, run: (builder: Locator) => Promise<void>): Promise<void> {
  const lines = (await nembrelCall(profile, 'research_line_list')) as Array<{ id: string }>
  const project = (await nembrelCall(profile, 'project_create', {
    input: { name: 'Crescita delle colture', researchLineId: lines[0]!.id },
  })) as { id: string }
  await nembrelCall(profile, 'experiment_create', { input: { projectId: project.id, title: 'Serra nord' } })
  const app = await startServe(profile)
  try {
    await startLocally(page, app)
    await page.locator('.sidebar').getByRole('link', { name: 'Crescita delle colture' }).click()
    await page.locator('.experiment-card', { hasText: 'Serra nord' }).click()
    const section = page.locator('.datasets')
    await section.getByTestId('dataset-upload').setInputFiles({
      name: 'serra.csv',
      mimeType: 'text/csv',
      buffer: Buffer.from(measurements()),
    })
    await expect(section.getByTestId('dataset-chip')).toContainText('90 righe')
    await section.getByRole('button', { name: 'Crea visualizzazione' }).click()
    await run(page.getByTestId('visualization-builder'))
  } finally {
    await stopGroup(app.process)
  }
}

/** Painted pixels over all of the chart's canvases (WebGL ones included: the 3-D layer keeps
 *  its drawing buffer, so it can be copied into a 2-D canvas and read). */
function paintedPixels(chart: Locator): Promise<number> {
  return chart.evaluate((host) => {
    let painted = 0
    for (const canvas of host.querySelectorAll('canvas')) {
      const copy = document.createElement('canvas')
      copy.width = canvas.width
      copy.height = canvas.height
      const ctx = copy.getContext('2d')
      if (!ctx || !canvas.width || !canvas.height) continue
      ctx.drawImage(canvas, 0, 0)
      const data = ctx.getImageData(0, 0, copy.width, copy.height).data
      for (let i = 3; i < data.length; i += 4) if (data[i]! > 0) painted++
    }
    return painted
  })
}

test('a 3-D chart draws with WebGL under the strict policy, and its notice never stands over 2-D charts', async ({ page, profile }) => {
  // The page fixture fails the test on any content-policy refusal, WebGL's included.
  test.setTimeout(180_000)
  await withBuilder(page, profile, async (builder) => {
    expect(await page.evaluate(() => document.createElement('canvas').getContext('webgl') !== null)).toBe(true)
    await builder.getByRole('button', { name: 'Dispersione 3D', exact: true }).click()
    await builder.getByLabel('Asse X').selectOption('indice')
    await builder.getByLabel('Asse Y').selectOption('altezza')
    await builder.getByLabel('Asse Z').selectOption('peso')
    const chart = builder.getByTestId('chart-view')
    await expect.poll(() => paintedPixels(chart), { timeout: 30_000 }).toBeGreaterThan(2000)
    await expect(builder.getByText("L'anteprima 3D non è disponibile")).toHaveCount(0)
    await builder.getByRole('button', { name: 'Dispersione', exact: true }).click()
    await expect.poll(() => paintedPixels(chart)).toBeGreaterThan(2000)
    await expect(builder.getByText("L'anteprima 3D non è disponibile")).toHaveCount(0)
  })
})

/** Width, height and the first pixel's RGBA of a PNG file (the first pixel of the first row is
 *  stored as is under every row filter). */
function pngFacts(bytes: Buffer): { width: number; height: number; first: number[] } {
  expect(bytes.subarray(0, 8).toString('hex')).toBe('89504e470d0a1a0a')
  const idat: Buffer[] = []
  for (let at = 8; at < bytes.length; ) {
    const length = bytes.readUInt32BE(at)
    if (bytes.toString('ascii', at + 4, at + 8) === 'IDAT') idat.push(bytes.subarray(at + 8, at + 8 + length))
    at += 12 + length
  }
  const raw = inflateSync(Buffer.concat(idat))
  return { width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20), first: [...raw.subarray(1, 5)] }
}

test('exported figures carry the title, the axis names, the groups and Italian numbers on white, in the dark theme too', async ({ page, profile }) => {
  test.setTimeout(180_000)
  await withBuilder(page, profile, async (builder) => {
    await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'dark'))
    await builder.getByRole('button', { name: 'Linea', exact: true }).click()
    await builder.getByLabel('Asse X').selectOption('giorno')
    await builder.getByLabel('Asse Y').selectOption('altezza')
    await builder.getByLabel('Serie').selectOption('gruppo')
    await builder.getByPlaceholder('Nome visualizzazione').fill('Altezza per gruppo')

    const [svg] = await Promise.all([page.waitForEvent('download'), builder.getByRole('button', { name: 'Esporta SVG' }).click()])
    expect(svg.suggestedFilename()).toBe('Altezza per gruppo.svg')
    const text = readFileSync((await svg.path())!, 'utf8')
    const texts = [...text.matchAll(/<text[^>]*>([^<]*)<\/text>/g)].map((m) => m[1])
    expect(texts).toEqual(expect.arrayContaining(['Altezza per gruppo', 'giorno', 'altezza', 'Trattato', 'Controllo']))
    // Thousands with a dot on the value axis; months by their Italian names on the time axis.
    expect(texts.some((t) => /^\d\.\d{3}$/.test(t!))).toBe(true)
    expect(texts.some((t) => /^\d+ Gen$/.test(t!))).toBe(true)
    expect(text).toMatch(/<rect[^>]*width="1200"[^>]*height="800"[^>]*fill="#ffffff"/)
    // Every text stands inside the figure: no axis name cut at an edge.
    for (const m of text.matchAll(/<text[^>]*transform="(matrix|translate)\(([^)]*)\)"/g)) {
      const numbers = m[2]!.split(/[ ,]+/).map(Number)
      const [x, y] = m[1] === 'matrix' ? numbers.slice(4) : numbers
      expect(x).toBeGreaterThanOrEqual(0)
      expect(x).toBeLessThanOrEqual(1200)
      expect(y).toBeGreaterThanOrEqual(0)
      expect(y).toBeLessThanOrEqual(800)
    }

    const [png] = await Promise.all([page.waitForEvent('download'), builder.getByRole('button', { name: 'Esporta PNG' }).click()])
    expect(png.suggestedFilename()).toBe('Altezza per gruppo.png')
    expect(pngFacts(readFileSync((await png.path())!))).toEqual({ width: 2400, height: 1600, first: [255, 255, 255, 255] })
  })
})

test('the builder keeps saving and exporting in sight at 1400×900 and 960×640, in both themes', async ({ page, profile }) => {
  test.setTimeout(150_000)
  await withBuilder(page, profile, async (builder) => {
    await builder.getByRole('button', { name: 'Linea', exact: true }).click()
    await builder.getByLabel('Asse X').selectOption('giorno')
    await builder.getByLabel('Asse Y').selectOption('altezza')
    for (const size of [{ width: 1400, height: 900 }, { width: 960, height: 640 }]) {
      await page.setViewportSize(size)
      for (const name of ['Esporta PNG', 'Esporta SVG', 'Esporta dati (CSV)', 'Salva visualizzazione']) {
        // In the viewport and not scrolled into it: the settings column is never scrolled here.
        await expect(builder.getByRole('button', { name })).toBeInViewport({ ratio: 1 })
      }
      await expect(builder.getByLabel('Risoluzione PNG')).toBeInViewport({ ratio: 1 })
      for (const theme of ['light', 'dark']) {
        await page.evaluate((t) => document.documentElement.setAttribute('data-theme', t), theme)
        await page.waitForTimeout(400)
        await page.screenshot({ path: test.info().outputPath(`builder-${size.width}-${theme}.png`) })
      }
    }
    expect(await builder.locator('.builder__controls').evaluate((c) => c.scrollTop)).toBe(0)
  })
})
