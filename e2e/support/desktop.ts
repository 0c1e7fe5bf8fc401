// The desktop window under a virtual X display, as the native tests drive it: no window manager,
// so the window fills the 1280×800 screen and the places clicked are fixed. Each test starts the
// window on a profile it has filled, comes through the onboarding to its first project's board,
// then clicks on from there.
import type { ChildProcess } from 'node:child_process'
import type { TestInfo } from '@playwright/test'
import { expect } from './fixtures'
import { binary, exited, inKeyringSession, profileProcesses, startGroup, type Profile } from './nembrel'
import { difference, startDisplay, waitForScreen, type Display } from './xvfb'
import { distinctColours, writePng, type Screen } from './xwd'

const rendered = (screen: Screen) => distinctColours(screen) > 200
const startLocalCard = ['470', '440'] // "Lavora in locale" on the onboarding
const firstProjectLink = ['80', '212'] // under "La mia linea di ricerca"

export interface Desktop {
  display: Display
  window: ChildProcess
  /** Clicks at a place, then waits until the screen has changed by more than `share` (0 … 1)
   *  and stopped changing; on failure the screen is kept in the test's output. */
  click(place: string[], what: string, share?: number, timeoutMs?: number): Promise<Screen>
  /** Keeps the screen as a PNG in the test's output, attached to its report. */
  keep(name: string, screen?: Screen): Promise<string>
}

/** Starts the window on `profile` and opens its first project; ends with its board drawn. */
export async function openFirstProject(profile: Profile, testInfo: TestInfo): Promise<Desktop> {
  const display = await startDisplay(profile.root, profile.env)
  const keep = async (name: string, screen: Screen = display.screen()) => {
    const file = testInfo.outputPath(`${name}.png`)
    writePng(screen, file)
    await testInfo.attach(name, { path: file, contentType: 'image/png' })
    return file
  }
  const click = async (place: string[], what: string, share = 0.01, timeoutMs = 20_000) => {
    const before = display.screen()
    await display.xdotool('mousemove', ...place, 'click', '1')
    return waitForScreen(display, (s) => difference(s, before) > share, what, timeoutMs).catch(async (error: unknown) => {
      await keep(`failed-${what.replace(/\W+/g, '-')}`)
      throw error
    })
  }
  try {
    // Started in the profile's folder, where the toolkit's file dialogs open first.
    const window = startGroup(
      inKeyringSession([binary]),
      { ...profile.env, ...display.env },
      profile.root,
    )
    await waitForScreen(display, rendered, 'the onboarding')
    const workspace = await click(startLocalCard, 'the workspace', 0.05)
    // The sidebar's lists arrive after the frame is drawn; the link is there once they have.
    await waitForScreen(display, (s) => difference(s, workspace) > 0.002, 'the sidebar lists', 3_000).catch(() => undefined)
    await click(firstProjectLink, 'the project board', 0.03)
    return { display, window, click, keep }
  } catch (error) {
    await display.close()
    throw error
  }
}

/** Ends the window as the desktop would (SIGTERM) and expects a clean exit; closes the display. */
export async function closeDesktop(profile: Profile, desktop: Desktop): Promise<void> {
  try {
    const [pid] = profileProcesses(profile, 'nembrel')
    expect(pid, 'nembrel is running').toBeDefined()
    process.kill(pid!, 'SIGTERM')
    expect(await exited(desktop.window)).toBe(0)
  } finally {
    await desktop.display.close()
  }
}

/** Waits until the screen stops changing for a moment (a dialog drawn, a list filled). */
export async function settle(display: Display): Promise<void> {
  let last = display.screen()
  for (let i = 0; i < 20; i++) {
    await new Promise((r) => setTimeout(r, 300))
    const now = display.screen()
    if (difference(now, last) === 0) return
    last = now
  }
}
