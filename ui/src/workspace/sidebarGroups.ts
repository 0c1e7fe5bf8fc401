// Which local projects the sidebar shows apart. A project is listed under its research line;
// one that has none (a backup imported without a line) or whose line is not among those listed
// would otherwise appear nowhere, and could be reached again only by search. Those are gathered
// in one group of their own.
import type { Project } from '../project/types'
import type { Id } from '../shell/types'

export const NO_LINE_LABEL = 'Senza linea'

/**
 * The projects no listed line shows, in list order. Empty until both lists are known (`known`),
 * so that a project is not shown as lineless while its line is still on its way.
 */
export function projectsWithoutLine(
  projects: readonly Project[],
  lines: ReadonlyArray<{ id: Id }>,
  known: boolean,
): Project[] {
  if (!known) return []
  const listed = new Set(lines.map((l) => l.id))
  return projects.filter((p) => p.research_line_id === null || !listed.has(p.research_line_id))
}
