import { expect, startLocally, test } from '../support/fixtures'
import { nembrelCall, startServe, stopGroup } from '../support/nembrel'

test('a research line and a project are created through the dialogs', async ({ page, app }) => {
  await startLocally(page, app)
  const sidebar = page.locator('.sidebar')

  await sidebar.getByRole('button', { name: 'Nuova linea di ricerca' }).click()
  const lineDialog = page.getByRole('dialog', { name: 'Nuova linea di ricerca' })
  await lineDialog.getByLabel('Nome linea di ricerca').fill('Ecologia dei suoli')
  await lineDialog.getByRole('button', { name: 'Crea linea di ricerca' }).click()
  await expect(lineDialog).toBeHidden()
  const line = sidebar.locator('.sidebar-line', { hasText: 'Ecologia dei suoli' })
  await expect(line).toBeVisible()

  await line.getByRole('button', { name: 'Nuovo progetto' }).click()
  const projectDialog = page.getByRole('dialog', { name: 'Nuovo progetto' })
  await projectDialog.getByLabel('Nome progetto').fill('Carbonio nei prati alpini')
  await projectDialog.getByRole('button', { name: 'Crea progetto' }).click()
  await expect(projectDialog).toBeHidden()
  await expect(line.getByRole('link', { name: 'Carbonio nei prati alpini' })).toBeVisible()

  // Both were stored, not only drawn: a reload reads them back from the back end.
  await page.reload()
  await expect(sidebar.locator('.sidebar-line', { hasText: 'Ecologia dei suoli' })
    .getByRole('link', { name: 'Carbonio nei prati alpini' })).toBeVisible()
})

test('search finds a note made with `nembrel call` and opens its project', async ({ page, profile }) => {
  // One process holds the store at a time: the note is written before the browser mode starts.
  const lines = (await nembrelCall(profile, 'research_line_list')) as Array<{ id: string; name: string }>
  const lineId = lines.find((l) => l.name === 'La mia linea di ricerca')!.id
  const project = (await nembrelCall(profile, 'project_create', {
    input: { name: 'Fotosintesi in ombra', researchLineId: lineId },
  })) as { id: string }
  const experiment = (await nembrelCall(profile, 'experiment_create', {
    input: { projectId: project.id, title: 'Prima prova' },
  })) as { id: string }
  await nembrelCall(profile, 'note_create', {
    input: { experimentId: experiment.id, body: 'Le foglie di clorofitum crescono anche al buio' },
  })

  const app = await startServe(profile)
  try {
    await startLocally(page, app)
    // Results follow every keystroke; the first letters list the newest matches, a word ranks.
    const field = page.getByPlaceholder('Cerca in tutti i progetti…')
    await field.pressSequentially('cl')
    await expect(page.locator('.workspace-search__order')).toHaveText('Più recenti')
    await field.pressSequentially('orofitum')
    await expect(page.locator('.workspace-search__order')).toHaveText('Per pertinenza')
    const hit = page.locator('.workspace-search__hit').first()
    await expect(hit).toContainText('Fotosintesi in ombra')
    await hit.click()
    await expect(page).toHaveURL(new RegExp(`#/progetti/${project.id}$`))
  } finally {
    await stopGroup(app.process)
  }
})
