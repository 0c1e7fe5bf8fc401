// The script workbench in the desktop window under a virtual X display: the overlay opened from
// an experiment's panel, a folder chosen in the toolkit's own folder dialog, a Python script run.
// The script leaves a file behind, so the run is seen to have happened, not only drawn.
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { closeDesktop, openFirstProject, settle } from '../support/desktop'
import { expect, test } from '../support/fixtures'
import { nembrelCall } from '../support/nembrel'

// Places on the 1280×800 screen, from the project's board on.
const at = {
  firstCard: ['410', '427'], // the experiment's card in "Pianificato"
  linkedScripts: ['1045', '615'], // "Script collegati" in the panel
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

  const desktop = await openFirstProject(profile, testInfo)
  const { display, click } = desktop
  try {
    await click(at.firstCard, 'the experiment panel')
    await click(at.linkedScripts, 'the script overlay', 0.05)
    await click(at.openFolder, 'the folder dialog', 0.05)

    // The toolkit's own dialog, drawn at the screen's top left: "Home" in its places, then
    // the folder in the list, then its accept button.
    await settle(display)
    await display.xdotool('mousemove', ...at.dialogHome, 'click', '1')
    await settle(display)
    await display.xdotool('mousemove', ...at.dialogFirstRow, 'click', '1')
    await settle(display)
    await display.xdotool('mousemove', ...at.dialogAccept, 'click', '1')
    await settle(display)

    await click(at.firstFile, 'the script in the editor')
    await settle(display)
    await display.xdotool('mousemove', ...at.run, 'click', '1')
    await expect.poll(() => existsSync(marker), { timeout: 30_000 }).toBe(true)
    expect(readFileSync(marker, 'utf8')).toBe('pendenza 0.98')
    await settle(display)
    await desktop.keep('native-run')
  } finally {
    await closeDesktop(profile, desktop)
  }
})
