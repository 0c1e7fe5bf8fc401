// A chart in the desktop window under a virtual X display, exported as PNG through the host's
// save dialog (the page's own downloads are refused by the window). The chart is a 2-D scatter:
// under Xvfb the window's web view offers no WebGL, so a 3-D chart shows its notice instead.
// The places clicked from the board on: the experiment's card, the dataset's chip, the chart's
// chip and the builder's "Esporta PNG".
import { existsSync, readFileSync } from 'node:fs'
import path from 'node:path'
import { closeDesktop, openFirstProject } from '../support/desktop'
import { expect, test } from '../support/fixtures'
import { nembrelCall } from '../support/nembrel'

const experimentCard = ['410', '720']
const datasetChip = ['1000', '406']
const chartChip = ['878', '715']
const exportPng = ['823', '170']
const PNG_SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])

test('the desktop window draws a scatter and saves its PNG through the save dialog', async ({ profile }, testInfo) => {
  test.setTimeout(180_000)
  const lines = (await nembrelCall(profile, 'research_line_list')) as Array<{ id: string }>
  const project = (await nembrelCall(profile, 'project_create', {
    input: { name: 'Nuvola nel desktop', researchLineId: lines[0]!.id },
  })) as { id: string }
  const experiment = (await nembrelCall(profile, 'experiment_create', {
    input: { projectId: project.id, title: 'Punti nello spazio' },
  })) as { id: string }
  const rows = Array.from({ length: 4 }, (_, i) => [String(i), String((i * 7) % 11), String((i * 5) % 13)])
  const dataset = (await nembrelCall(profile, 'dataset_create', {
    input: { experimentId: experiment.id, name: 'punti', fileName: 'punti.csv', columns: ['x', 'y', 'z'], rows },
  })) as { id: string }
  await nembrelCall(profile, 'visualization_create', {
    input: {
      experimentId: experiment.id,
      datasetId: dataset.id,
      name: 'Nuvola',
      chartType: 'scatter',
      config: { xColumn: 'x', yColumn: 'y', bins: 20 },
    },
  })
  const target = path.join(profile.root, 'nuvola-esportata.png')

  const desktop = await openFirstProject(profile, testInfo)
  const { display, click } = desktop
  try {
    await click(experimentCard, 'the experiment panel', 0.02)
    await click(datasetChip, 'the dataset table', 0.005)
    await click(chartChip, 'the chart builder', 0.2)
    // The charting code loads and draws just after the dialog opens: let it settle.
    await new Promise((resolve) => setTimeout(resolve, 3_000))
    await desktop.keep('native-scatter')

    // The export controls stand above the chart, in sight without scrolling.
    const dialog = await click(exportPng, 'the save dialog', 0.05)
    await desktop.keep('native-save-dialog', dialog)
    // The dialog opens in the window's working folder, the profile's: the name alone will do.
    // (A typed path is completed as it is typed, against whatever else lies in its folders.)
    await display.xdotool('key', 'ctrl+a')
    await display.xdotool('type', '--delay', '20', path.basename(target))
    await display.xdotool('key', 'Return')
    await expect.poll(() => existsSync(target), { timeout: 20_000 }).toBe(true)
    await expect.poll(() => readFileSync(target).length, { timeout: 10_000 }).toBeGreaterThan(1000)
    expect(readFileSync(target).subarray(0, 8).equals(PNG_SIGNATURE)).toBe(true)
  } finally {
    await closeDesktop(profile, desktop)
  }
})
