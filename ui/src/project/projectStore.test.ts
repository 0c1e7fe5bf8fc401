import { describe, expect, it, vi } from 'vitest'
import { createBridge } from '../shell/bridge'
import { createFakeTransport } from '../shell/fakeTransport'
import { createProjectStore } from './projectStore'
import type { Project } from './types'

const project = (id: string, line: string | null): Project => ({
  id,
  name: id,
  description: null,
  research_line_id: line,
  created_at: '',
  updated_at: '',
})

describe('ProjectStore', () => {
  it('loads, puts a created project first and groups by research line', async () => {
    const transport = createFakeTransport()
    transport.respond('project_list', [project('a', 'l1'), project('b', 'l2'), project('c', 'l1')])
    transport.respond('project_create', project('new', 'l1'))
    const store = createProjectStore(createBridge(transport))
    expect(store.state.value).toEqual({ status: 'idle' })
    await store.load()
    expect(store.state.value).toEqual({ status: 'loaded', value: undefined })
    const created = await store.create({ name: 'new', researchLineId: 'l1' })
    expect(created.id).toBe('new')
    expect(store.projects.value.map((p) => p.id)).toEqual(['new', 'a', 'b', 'c'])
    expect(store.byResearchLine('l1').map((p) => p.id)).toEqual(['new', 'a', 'c'])
    expect(transport.callsOf('project_create')[0]!.args).toEqual({
      input: { name: 'new', researchLineId: 'l1' },
    })
  })

  it('keeps the list and reports when a load fails, and a later load succeeds', async () => {
    const transport = createFakeTransport()
    const report = vi.fn()
    const store = createProjectStore(createBridge(transport), report)
    store.add(project('kept', null))
    transport.respond('project_list', () => {
      throw 'file is not a database'
    })
    await expect(store.load()).resolves.toBeUndefined()
    expect(store.state.value).toEqual({ status: 'failed', failure: 'file is not a database' })
    expect(store.projects.value.map((p) => p.id)).toEqual(['kept'])
    expect(report).toHaveBeenCalledWith('projects load', 'file is not a database')
    transport.respond('project_list', [project('a', null)])
    await store.load()
    expect(store.state.value.status).toBe('loaded')
    expect(store.projects.value.map((p) => p.id)).toEqual(['a'])
  })

  it('keeps the list unchanged when creation fails', async () => {
    const transport = createFakeTransport()
    transport.respond('project_create', () => {
      throw 'disk I/O error'
    })
    const store = createProjectStore(createBridge(transport))
    await expect(store.create({ name: 'x', researchLineId: 'l' })).rejects.toBe('disk I/O error')
    expect(store.projects.value).toEqual([])
  })
})
