import { describe, expect, it } from 'vitest'
import type { Project } from '../project/types'
import { projectsWithoutLine } from './sidebarGroups'

const project = (id: string, line: string | null): Project => ({
  id,
  name: id,
  description: null,
  research_line_id: line,
  created_at: 't',
  updated_at: 't',
})

describe('projects without a line', () => {
  const projects = [project('a', 'l1'), project('imported', null), project('b', 'gone'), project('c', 'l2')]
  const lines = [{ id: 'l1' }, { id: 'l2' }]

  it.each([
    ['a project without a line, and one whose line is not listed, in list order', projects, lines, true, ['imported', 'b']],
    ['nothing while the lists are not both known', projects, lines, false, []],
    ['every project when no line is listed', projects, [], true, ['a', 'imported', 'b', 'c']],
    ['nothing when every project has a listed line', [project('a', 'l1')], lines, true, []],
  ])('%s', (_, list, lineList, known, ids) => {
    expect(projectsWithoutLine(list, lineList, known).map((p) => p.id)).toEqual(ids)
  })
})
