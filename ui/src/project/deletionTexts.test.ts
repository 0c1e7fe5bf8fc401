import { describe, expect, it } from 'vitest'
import { experimentDeletionQuestion, lineDeletionQuestion, projectDeletionQuestion } from './deletionTexts'

describe('deletion questions name what goes with the record', () => {
  it.each([
    [0, 'Elimina il progetto? Non contiene esperimenti.'],
    [1, 'Elimina il progetto e il suo esperimento?'],
    [12, 'Elimina il progetto e i suoi 12 esperimenti?'],
  ])('a project with %i experiments', (n, text) => {
    expect(projectDeletionQuestion(n)).toBe(text)
  })

  it.each([
    [{ notes: 0, datasets: 0, charts: 0 }, "Elimina l'esperimento?"],
    [{ notes: 1, datasets: 0, charts: 0 }, "Elimina l'esperimento insieme a 1 nota?"],
    [{ notes: 3, datasets: 2, charts: 1 }, "Elimina l'esperimento insieme a 3 note, 2 dataset e 1 grafico?"],
    [{ notes: 0, datasets: 1, charts: 4 }, "Elimina l'esperimento insieme a 1 dataset e 4 grafici?"],
  ])('an experiment holding %o', (contents, text) => {
    expect(experimentDeletionQuestion(contents)).toBe(text)
  })

  it.each([
    [0, 0, 'Elimina la linea di ricerca? Non contiene progetti.'],
    [1, 2, 'La linea contiene 1 progetto: scegli in quale linea spostarlo, poi elimina questa.'],
    [3, 0, "La linea contiene 3 progetti e non c'è un'altra linea in cui spostarli: creane una prima di eliminare questa."],
  ])('a line with %i projects and %i other lines', (projects, targets, text) => {
    expect(lineDeletionQuestion(projects, targets)).toBe(text)
  })
})
