// The project view in the desktop window under a virtual X display: a project made through
// `nembrel call` is opened from the sidebar and its board is drawn. The window (no window
// manager) fills the 1280×800 screen, so the sidebar's first project link has a fixed place.
import { expect, test } from '../support/fixtures'
import { binary, exited, inKeyringSession, nembrelCall, profileProcesses, startGroup } from '../support/nembrel'
import { difference, startDisplay, waitForScreen } from '../support/xvfb'
import { distinctColours, writePng, type Screen } from '../support/xwd'

const rendered = (screen: Screen) => distinctColours(screen) > 200
const startLocalCard = ['470', '440'] // the "Lavora in locale" card of the onboarding
const firstProjectLink = ['80', '212'] // under "La mia linea di ricerca"

test('the desktop window opens a project and draws its board', async ({ profile }, testInfo) => {
  const lines = (await nembrelCall(profile, 'research_line_list')) as Array<{ id: string }>
  const project = (await nembrelCall(profile, 'project_create', {
    input: { name: 'Progetto nel desktop', researchLineId: lines[0]!.id },
  })) as { id: string }
  for (const title of ['Prima misura', 'Seconda misura'])
    await nembrelCall(profile, 'experiment_create', { input: { projectId: project.id, title } })

  const display = await startDisplay(profile.root, profile.env)
  try {
    const window = startGroup(inKeyringSession([binary]), { ...profile.env, ...display.env })
    const onboarding = await waitForScreen(display, rendered, 'the onboarding')
    await display.xdotool('mousemove', ...startLocalCard, 'click', '1')
    const workspace = await waitForScreen(display, (s) => rendered(s) && difference(s, onboarding) > 0.05, 'the workspace')

    // The sidebar's lists arrive after the frame is drawn; the link is there once they have.
    const sidebar = await waitForScreen(display, (s) => difference(s, workspace) > 0.002, 'the sidebar lists', 3_000)
      .catch(() => workspace)
    await display.xdotool('mousemove', ...firstProjectLink, 'click', '1')
    // The board fills the content area: the dashboard's stat cards, four columns, two cards.
    const board = await waitForScreen(display, (s) => difference(s, sidebar) > 0.03, 'the project board', 20_000)
      .catch((error: unknown) => {
        writePng(display.screen(), testInfo.outputPath('native-failed.png'))
        throw error
      })
    const file = testInfo.outputPath('native-board.png')
    writePng(board, file)
    await testInfo.attach('native-board', { path: file, contentType: 'image/png' })

    const [pid] = profileProcesses(profile, 'nembrel')
    expect(pid, 'nembrel is running').toBeDefined()
    process.kill(pid!, 'SIGTERM')
    expect(await exited(window)).toBe(0)
  } finally {
    await display.close()
  }
})
