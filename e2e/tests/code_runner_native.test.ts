// The script workbench in the desktop window under a virtual X display: the overlay opened from
// an experiment's panel, a folder chosen in the toolkit's own folder dialog, a Python script run.
// The script leaves a file behind, so the run is seen to have happened, not only drawn.
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { expect, test } from '../support/fixtures'
import { binary, exited, inKeyringSession, nembrelCall, profileProcesses, startGroup } from '../support/nembrel'
import { difference, startDisplay, waitForScreen, type Display } from '../support/xvfb'
import { distinctColours, writePng, type Screen } from '../support/xwd'

const rendered = (screen: Screen) => distinctColours(screen) > 200
// Places on the 1280×800 screen (no window manager: the window fills it).
const at = {
  startLocalCard: ['470', '440'], // "Lavora in locale" on the onboarding
  firstProjectLink: ['80', '212'], // under "La mia linea di ricerca"
  firstCard: ['410', '427'], // the experiment's card in "Pianificato"
  linkedScripts: ['1060', '495'], // "Script collegati" in the panel
  openFolder: ['130', '91'], // "Apri cartella…" in the overlay
  firstFile: ['77', '140'], // the folder's only file in the tree
  run: ['1222', '75'], // "Esegui"
  dialogHome: ['149', '48'], // "Home" in the folder dialog's places
  dialogFirstRow: ['302', '72'], // the home folder's only folder, "analisi"
  dialogAccept: ['1139', '787'], // the dialog's "Open"
}

test('the desktop window opens the script overlay and runs a script', async ({ profile }, testInfo) => {
  test.setTimeout(150_000)
  const lines = (await nembrelCall(profile, 'research_line_list')) as Array<{ id: string }>
  const project = (await nembrelCall(profile, 'project_create', {
    input: { name: 'Analisi nel desktop', researchLineId: lines[0]!.id },
  })) as { id: string }
  await nembrelCall(profile, 'experiment_create', { input: { projectId: project.id, title: 'Curva di taratura' } })
  const folder = path.join(profile.home, 'analisi')
  const marker = path.join(profile.root, 'eseguito.txt')
  mkdirSync(folder, { recursive: true })
  writeFileSync(
    path.join(folder, 'taratura.py'),
    `open(${JSON.stringify(marker)}, "w").write("pendenza 0.98")\nprint("pendenza 0.98")\n`,
  )

  const display = await startDisplay(profile.root, profile.env)
  const step = async (what: string, click: string[], changed = 0.01, timeoutMs = 20_000): Promise<Screen> => {
    const before = display.screen()
    await display.xdotool('mousemove', ...click, 'click', '1')
    return waitForScreen(display, (s) => difference(s, before) > changed, what, timeoutMs).catch((error: unknown) => {
      writePng(display.screen(), testInfo.outputPath('native-failed.png'))
      throw error
    })
  }
  try {
    const window = startGroup(inKeyringSession([binary]), { ...profile.env, ...display.env })
    await waitForScreen(display, rendered, 'the onboarding')
    const workspace = await step('the workspace', at.startLocalCard, 0.05)
    await waitForScreen(display, (s) => difference(s, workspace) > 0.002, 'the sidebar lists', 3_000).catch(() => undefined)
    await step('the project board', at.firstProjectLink, 0.03)
    await step('the experiment panel', at.firstCard)
    await step('the script overlay', at.linkedScripts, 0.05)
    await step('the folder dialog', at.openFolder, 0.05)

    // The toolkit's own dialog, drawn at the screen's top left: "Home" in its places, then
    // the folder in the list, then its accept button.
    await settle(display)
    await display.xdotool('mousemove', ...at.dialogHome, 'click', '1')
    await settle(display)
    await display.xdotool('mousemove', ...at.dialogFirstRow, 'click', '1')
    await settle(display)
    await display.xdotool('mousemove', ...at.dialogAccept, 'click', '1')
    await settle(display)

    await step('the script in the editor', at.firstFile)
    await settle(display)
    await display.xdotool('mousemove', ...at.run, 'click', '1')
    await expect.poll(() => existsSync(marker), { timeout: 30_000 }).toBe(true)
    expect(readFileSync(marker, 'utf8')).toBe('pendenza 0.98')
    await settle(display)
    const file = testInfo.outputPath('native-run.png')
    writePng(display.screen(), file)
    await testInfo.attach('native-run', { path: file, contentType: 'image/png' })

    const [pid] = profileProcesses(profile, 'nembrel')
    expect(pid, 'nembrel is running').toBeDefined()
    process.kill(pid!, 'SIGTERM')
    expect(await exited(window)).toBe(0)
  } finally {
    await display.close()
  }
})

/** Waits until the screen stops changing for a moment (a dialog drawn, a list filled). */
async function settle(display: Display): Promise<void> {
  let last = display.screen()
  for (let i = 0; i < 20; i++) {
    await new Promise((r) => setTimeout(r, 300))
    const now = display.screen()
    if (difference(now, last) === 0) return
    last = now
  }
}
