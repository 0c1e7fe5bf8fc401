// The project view in the desktop window under a virtual X display: a project made through
// `nembrel call` is opened from the sidebar and its board is drawn.
import { test } from '../support/fixtures'
import { closeDesktop, openFirstProject } from '../support/desktop'
import { nembrelCall } from '../support/nembrel'

test('the desktop window opens a project and draws its board', async ({ profile }, testInfo) => {
  const lines = (await nembrelCall(profile, 'research_line_list')) as Array<{ id: string }>
  const project = (await nembrelCall(profile, 'project_create', {
    input: { name: 'Progetto nel desktop', researchLineId: lines[0]!.id },
  })) as { id: string }
  for (const title of ['Prima misura', 'Seconda misura'])
    await nembrelCall(profile, 'experiment_create', { input: { projectId: project.id, title } })

  // The board fills the content area: the dashboard's stat cards, four columns, two cards.
  const desktop = await openFirstProject(profile, testInfo)
  try {
    await desktop.keep('native-board')
  } finally {
    await closeDesktop(profile, desktop)
  }
})
