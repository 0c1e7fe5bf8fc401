// The desktop window under a virtual X display: it starts, draws the embedded interface, the
// interface reaches the store through the WebKit bridge, and it closes cleanly on SIGTERM.
// The window is driven with xdotool at fixed points of a 1280×800 screen, where the window (no
// window manager) fills the screen at its initial size.
import { expect, test } from '../support/fixtures'
import { binary, exited, inKeyringSession, nembrelCall, profileProcesses, startGroup, type Profile } from '../support/nembrel'
import { difference, startDisplay, waitForScreen, type Display } from '../support/xvfb'
import { distinctColours, writePng, type Screen } from '../support/xwd'

// A blank window has one or two colours; rendered text brings hundreds (anti-aliasing).
const rendered = (screen: Screen) => distinctColours(screen) > 200

const startLocalCard = ['470', '440'] // the "Lavora in locale" card of the onboarding
const nameField = ['640', '351'] // first field of the centred creation dialog

async function openWindow(profile: Profile, display: Display) {
  const window = startGroup(inKeyringSession([binary]), { ...profile.env, ...display.env })
  let stderr = ''
  window.stderr!.on('data', (chunk: Buffer) => (stderr += chunk.toString()))
  return {
    window,
    stderr: () => stderr,
    // SIGTERM to nembrel itself (not its D-Bus session): it closes the window as the user would.
    async close(): Promise<number | null> {
      const [pid] = profileProcesses(profile, 'nembrel')
      expect(pid, 'nembrel is running').toBeDefined()
      process.kill(pid, 'SIGTERM')
      return exited(window)
    },
  }
}

test('the desktop window shows the interface and its bridge reaches the store', async ({ profile }, testInfo) => {
  const display = await startDisplay(profile.root, profile.env)
  const save = async (screen: Screen, name: string) => {
    const file = testInfo.outputPath(`${name}.png`)
    writePng(screen, file)
    await testInfo.attach(name, { path: file, contentType: 'image/png' })
  }
  try {
    const first = await openWindow(profile, display)
    const onboarding = await waitForScreen(display, rendered, 'the onboarding')
    await save(onboarding, 'onboarding')

    await display.xdotool('mousemove', ...startLocalCard, 'click', '1')
    const workspace = await waitForScreen(
      display, (s) => rendered(s) && difference(s, onboarding) > 0.05, 'the workspace')
    await save(workspace, 'workspace')

    // Focus order of the sidebar: theme toggle, search field, "+" of the research lines.
    await display.xdotool('key', 'Tab', 'Tab', 'Tab', 'Return')
    await waitForScreen(display, (s) => difference(s, workspace) > 0.2, 'the creation dialog')
    await display.xdotool('mousemove', ...nameField, 'click', '1')
    await display.xdotool('type', '--delay', '20', 'Linea dal desktop')
    await display.xdotool('key', 'Return')
    await waitForScreen(display, (s) => difference(s, workspace) < 0.2, 'the dialog closed')

    expect(await first.close(), first.stderr()).toBe(0)

    // The line reached the store: the page → POST nembrel://app/ipc/… → command worker → database
    // path works.
    const lines = (await nembrelCall(profile, 'research_line_list')) as Array<{ name: string }>
    expect(lines.map((l) => l.name).sort()).toEqual(['La mia linea di ricerca', 'Linea dal desktop'])

    // The page's storage is kept under the data folder: the second start skips the onboarding.
    const second = await openWindow(profile, display)
    const again = await waitForScreen(display, rendered, 'the interface after a restart')
    await save(again, 'restart')
    expect(difference(again, workspace)).toBeLessThan(difference(again, onboarding))
    expect(await second.close(), second.stderr()).toBe(0)
  } finally {
    await display.close()
  }
})

test('without a display the executable points to browser mode', async ({ profile }) => {
  const child = startGroup([binary], profile.env)
  let stderr = ''
  child.stderr!.on('data', (chunk: Buffer) => (stderr += chunk.toString()))
  expect(await exited(child)).toBe(2)
  expect(stderr).toContain('nembrel serve')
})
