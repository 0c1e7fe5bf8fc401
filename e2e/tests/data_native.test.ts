// A chart in the desktop window under a virtual X display, exported as PNG through the host's
// save dialog (the page's own downloads are refused by the window). The chart is a 2-D scatter:
// under Xvfb the window's web view offers no WebGL, so a 3-D chart shows its notice instead. The window (no window manager) fills the 1280×800 screen, so the places
// clicked are fixed: the sidebar's project, the experiment's card, the dataset's chip, the
// chart's chip and the builder's "Esporta PNG".
import { existsSync, readFileSync } from 'node:fs'
import path from 'node:path'
import { expect, test } from '../support/fixtures'
import { binary, exited, inKeyringSession, nembrelCall, profileProcesses, startGroup } from '../support/nembrel'
import { difference, startDisplay, waitForScreen } from '../support/xvfb'
import { distinctColours, writePng, type Screen } from '../support/xwd'

const rendered = (screen: Screen) => distinctColours(screen) > 200
const startLocalCard = ['470', '440']
const firstProjectLink = ['80', '212']
const experimentCard = ['410', '720']
const datasetChip = ['1054', '319']
const chartChip = ['895', '627']
const exportPng = ['174', '678']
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

  const display = await startDisplay(profile.root, profile.env)
  const shot = (name: string, screen: Screen = display.screen()) => {
    const file = testInfo.outputPath(`${name}.png`)
    writePng(screen, file)
    return file
  }
  try {
    const window = startGroup(inKeyringSession([binary]), { ...profile.env, ...display.env })
    const step = async (what: string, from: Screen, share: number, timeout = 20_000) =>
      waitForScreen(display, (s) => difference(s, from) > share, what, timeout).catch((error: unknown) => {
        shot(`failed-${what.replace(/\W+/g, '-')}`)
        throw error
      })
    const onboarding = await waitForScreen(display, rendered, 'the onboarding')
    await display.xdotool('mousemove', ...startLocalCard, 'click', '1')
    const workspace = await step('the workspace', onboarding, 0.05)
    // The sidebar's lists arrive after the frame is drawn; the link is there once they have.
    const sidebar = await waitForScreen(display, (s) => difference(s, workspace) > 0.002, 'the sidebar lists', 3_000)
      .catch(() => workspace)
    await display.xdotool('mousemove', ...firstProjectLink, 'click', '1')
    const board = await step('the project board', sidebar, 0.03)
    await display.xdotool('mousemove', ...experimentCard, 'click', '1')
    const panel = await step('the experiment panel', board, 0.02)
    await display.xdotool('mousemove', ...datasetChip, 'click', '1')
    const table = await step('the dataset table', panel, 0.005)
    await display.xdotool('mousemove', ...chartChip, 'click', '1')
    await step('the chart builder', table, 0.2)
    // The charting code loads and draws just after the dialog opens: let it settle.
    await new Promise((resolve) => setTimeout(resolve, 3_000))
    const chart = display.screen()
    await testInfo.attach('native-scatter', { path: shot('native-scatter', chart), contentType: 'image/png' })

    await display.xdotool('mousemove', ...exportPng, 'click', '1')
    const dialog = await step('the save dialog', chart, 0.05)
    shot('native-save-dialog', dialog)
    // The name field has the focus and takes a whole path.
    await display.xdotool('key', 'ctrl+a')
    await display.xdotool('type', '--delay', '20', target)
    await display.xdotool('key', 'Return')
    await expect.poll(() => existsSync(target), { timeout: 20_000 }).toBe(true)
    await expect.poll(() => readFileSync(target).length, { timeout: 10_000 }).toBeGreaterThan(1000)
    expect(readFileSync(target).subarray(0, 8).equals(PNG_SIGNATURE)).toBe(true)

    const [pid] = profileProcesses(profile, 'nembrel')
    expect(pid, 'nembrel is running').toBeDefined()
    process.kill(pid!, 'SIGTERM')
    expect(await exited(window)).toBe(0)
  } finally {
    await display.close()
  }
})
