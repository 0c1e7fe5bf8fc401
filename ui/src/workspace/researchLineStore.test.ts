import { describe, expect, it } from 'vitest'
import { createBridge } from '../shell/bridge'
import { createFakeTransport } from '../shell/fakeTransport'
import { createResearchLineStore } from './researchLineStore'

describe('ResearchLineStore', () => {
  it('puts a created line first', async () => {
    const transport = createFakeTransport()
    transport.respond('research_line_list', [{ id: 'old', name: 'Old' }])
    transport.respond('research_line_create', { id: 'new', name: 'New' })
    const store = createResearchLineStore(createBridge(transport))
    await store.load()
    await store.create({ name: 'New' })
    expect(store.lines.value.map((l) => l.id)).toEqual(['new', 'old'])
    expect(store.state.value).toEqual({ status: 'loaded', value: undefined })
  })
})
