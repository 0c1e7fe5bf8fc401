// A virtual X display for the desktop-window test, started through xvfb-run (which also makes
// the X authority file). The frame buffer is kept in a file (-fbdir), read as the screen.
import { execFile, spawn, type ChildProcess } from 'node:child_process'
import { mkdirSync } from 'node:fs'
import path from 'node:path'
import { createInterface } from 'node:readline'
import { readXwd, type Screen } from './xwd'

export interface Display {
  env: { DISPLAY: string; XAUTHORITY: string }
  screen(): Screen
  /** Runs xdotool with `args` on this display. */
  xdotool(...args: string[]): Promise<void>
  close(): Promise<void>
}

export const screenWidth = 1280
export const screenHeight = 800

export async function startDisplay(dir: string, baseEnv: NodeJS.ProcessEnv): Promise<Display> {
  const fbdir = path.join(dir, 'framebuffer')
  mkdirSync(fbdir, { recursive: true })
  // The inner shell reports the display, then waits for its stdin to close: ending it that way
  // lets xvfb-run stop the server and remove its authority file itself.
  const child: ChildProcess = spawn(
    'xvfb-run',
    ['-a', '-s', `-screen 0 ${screenWidth}x${screenHeight}x24 -fbdir ${fbdir} -nolisten tcp`,
      'bash', '-c', 'echo "$DISPLAY $XAUTHORITY"; read -r _'],
    { env: baseEnv, stdio: ['pipe', 'pipe', 'inherit'] },
  )
  const line = await new Promise<string>((resolve, reject) => {
    const lines = createInterface({ input: child.stdout! })
    lines.once('line', resolve)
    child.once('exit', (code) => reject(new Error(`xvfb-run ended (${code}) before the display was up`)))
  })
  const [display, xauthority] = line.trim().split(' ')
  const env = { DISPLAY: display, XAUTHORITY: xauthority }
  return {
    env,
    screen: () => readXwd(path.join(fbdir, 'Xvfb_screen0')),
    xdotool: (...args) =>
      new Promise((resolve, reject) =>
        execFile('xdotool', args, { env: { ...baseEnv, ...env } }, (error) => (error ? reject(error) : resolve())),
      ),
    close: () =>
      new Promise((resolve) => {
        child.once('exit', () => resolve())
        child.stdin!.end()
      }),
  }
}

/** Share of pixels that differ between two screens of the same size (0 … 1). */
export function difference(a: Screen, b: Screen): number {
  let differing = 0
  for (let i = 0; i < a.rgb.length; i += 3) {
    if (a.rgb[i] !== b.rgb[i] || a.rgb[i + 1] !== b.rgb[i + 1] || a.rgb[i + 2] !== b.rgb[i + 2]) differing++
  }
  return differing / (a.rgb.length / 3)
}

/** Polls the screen until `ready` holds for two reads in a row (the page has settled). */
export async function waitForScreen(
  display: Display,
  ready: (screen: Screen) => boolean,
  what: string,
  timeoutMs = 45_000,
): Promise<Screen> {
  const deadline = Date.now() + timeoutMs
  let previous: Screen | null = null
  while (Date.now() < deadline) {
    const screen = display.screen()
    const shown = ready(screen)
    if (shown && previous && difference(previous, screen) === 0) return screen
    previous = shown ? screen : null
    await new Promise((resolve) => setTimeout(resolve, 500))
  }
  throw new Error(`the screen never showed ${what}`)
}
