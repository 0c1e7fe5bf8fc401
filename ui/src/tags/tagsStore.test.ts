import { describe, expect, it } from 'vitest'
import { createBridge } from '../shell/bridge'
import { createFakeTransport } from '../shell/fakeTransport'
import { createExperimentTagsStore, createProjectTagsStore } from './tagsStore'

describe('tag stores', () => {
  it('adds typed names (comma separated) and sends the whole set', async () => {
    const transport = createFakeTransport()
    transport.respond('experiment_tags', [{ id: 't1', name: 'pH' }])
    transport.respond('tag_list', [])
    transport.respond('experiment_tags_set', (args: Record<string, unknown>) =>
      (args.names as string[]).map((name) => ({ id: name, name })),
    )
    const s = createExperimentTagsStore(createBridge(transport), 'e1')
    await s.load()
    s.draft.value = ' lento, PH ,  buffer'
    await s.addDraft()
    expect(transport.callsOf('experiment_tags_set')[0]?.args).toEqual({
      experimentId: 'e1',
      names: ['pH', 'lento', 'buffer'],
    })
    expect(s.names.value).toEqual(['pH', 'lento', 'buffer'])
    expect(s.draft.value).toBe('')
    await s.removeTag('lento')
    expect(transport.callsOf('experiment_tags_set')[1]?.args).toEqual({
      experimentId: 'e1',
      names: ['pH', 'buffer'],
    })
  })

  it('gives the board each card its tags and a filter', async () => {
    const transport = createFakeTransport()
    transport.respond('tag_list_for_project', [
      { experiment_id: 'e1', id: 't1', name: 'pH' },
      { experiment_id: 'e2', id: 't2', name: 'lento' },
    ])
    const s = createProjectTagsStore(createBridge(transport), 'p1')
    await s.load()
    expect(s.available.value).toEqual(['lento', 'pH'])
    expect(s.tagsOf('e1')).toEqual(['pH'])
    s.selected.value = 'lento'
    expect(['e1', 'e2'].map((id) => ({ id })).filter(s.filter.value)).toEqual([{ id: 'e2' }])
  })
})
