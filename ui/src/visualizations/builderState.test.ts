import { describe, expect, it } from 'vitest'
import { drawnVersionId, formConfig, presetForm, saveRequest } from './builderState'
import type { Visualization } from './types'

const row = (over: Partial<Visualization>): Visualization => ({
  id: 'v1',
  experiment_id: 'e1',
  dataset_id: 'd1',
  locked_version_id: null,
  name: 'Crescita',
  chart_type: 'bar',
  config_json: '{"bins":7,"xColumn":"a"}',
  created_at: 't',
  updated_at: 't',
  ...over,
})
const context = { experimentId: 'e1', datasetId: 'd1', latestVersionId: 'ver3' }

describe('builder form', () => {
  it.each([
    [['a', 'b'], { xColumn: 'a', yColumn: 'b', zColumn: 'b', categoryColumn: 'a', valueColumn: 'b' }],
    [['a', 'b', 'c'], { xColumn: 'a', yColumn: 'b', zColumn: 'c', categoryColumn: 'a', valueColumn: 'b' }],
    [['a'], { xColumn: '', yColumn: '', zColumn: '', categoryColumn: '', valueColumn: '' }],
  ])('presets for columns %j', (columns, expected) => {
    expect(presetForm(columns, null)).toMatchObject({
      name: 'Nuova visualizzazione',
      chartType: 'scatter',
      bins: 10,
      lockVersion: false,
      ...expected,
    })
  })

  it('an existing chart overrides the presets, absent columns empty', () => {
    const form = presetForm(['a', 'b'], row({ locked_version_id: 'ver1' }))
    expect(form).toMatchObject({
      name: 'Crescita',
      chartType: 'bar',
      xColumn: 'a',
      yColumn: '',
      valueColumn: '',
      bins: 7,
      lockVersion: true,
    })
  })

  it('the configuration leaves empty columns out and always has bins', () => {
    const form = { ...presetForm(['a', 'b'], null), zColumn: '', categoryColumn: '' }
    expect(formConfig(form)).toEqual({ xColumn: 'a', yColumn: 'b', valueColumn: 'b', bins: 10 })
  })

  it.each([
    ['', false, null, { name: 'Visualizzazione senza titolo', lockedVersionId: undefined }],
    ['  Mio  ', true, null, { name: 'Mio', lockedVersionId: 'ver3' }],
  ])('create with name %j, locked %s', (name, lock, _e, expected) => {
    const form = { ...presetForm(['a', 'b'], null), name, lockVersion: lock }
    const req = saveRequest(form, context, null)
    expect(req.kind).toBe('create')
    expect(req.input).toMatchObject({ experimentId: 'e1', datasetId: 'd1', chartType: 'scatter', ...expected })
  })

  it('update sends the id and no pin when unticked', () => {
    const existing = row({ locked_version_id: 'ver1' })
    const form = { ...presetForm(['a', 'b'], existing), lockVersion: false }
    const req = saveRequest(form, context, existing)
    expect(req).toEqual({
      kind: 'update',
      input: { id: 'v1', name: 'Crescita', chartType: 'bar', config: { xColumn: 'a', bins: 7 }, lockedVersionId: undefined },
    })
  })

  it.each([
    [row({ locked_version_id: 'ver1' }), true, 'ver1'],
    [row({ locked_version_id: 'ver1' }), false, 'ver3'],
    [row({}), true, 'ver3'],
    [null, true, 'ver3'],
  ])('draws the pinned version only while pinned', (existing, lock, expected) => {
    expect(drawnVersionId(existing, lock, 'ver3')).toBe(expected)
  })
})
