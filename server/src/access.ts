import { forbidden, notFound } from './http-errors';
import { isId } from './ids';
import { msg } from './messages';
import { canManage, canWrite, type Role } from './roles';
import type { Experiment, Project, ResearchLine, Store, User } from './store';

// Access rules, in one place. A user who may not see a thing is told it does not exist
// (404), so ids of other groups' work cannot be probed; a user who sees it but lacks the
// role for the action gets 403. The administrator acts as "responsabile" everywhere.

export function lineAccess(store: Store, user: User, lineId: string): { line: ResearchLine; role: Role } {
  const line = isId(lineId) ? store.researchLines.get(lineId) : undefined;
  const role = line ? (user.is_admin ? 'responsabile' : store.researchLines.roleOf(line.id, user.id)) : null;
  if (!line || !role) throw notFound(msg.lineNotFound);
  return { line, role };
}

export function projectAccess(store: Store, user: User, projectId: string): { project: Project; role: Role } {
  const project = isId(projectId) ? store.projects.get(projectId) : undefined;
  const role = project ? (user.is_admin ? 'responsabile' : store.projects.roleOf(project.id, user.id)) : null;
  if (!project || !role) throw notFound(msg.projectNotFound);
  return { project, role };
}

export function experimentAccess(
  store: Store,
  user: User,
  experimentId: string,
): { experiment: Experiment; project: Project; role: Role } {
  const experiment = isId(experimentId) ? store.experiments.get(experimentId) : undefined;
  if (!experiment) throw notFound(msg.experimentNotFound);
  try {
    return { experiment, ...projectAccess(store, user, experiment.project_id) };
  } catch {
    throw notFound(msg.experimentNotFound);
  }
}

export function requireWrite(role: Role): void {
  if (!canWrite(role)) throw forbidden(msg.readOnly);
}

export function requireManage(role: Role): void {
  if (!canManage(role)) throw forbidden(msg.managersOnly);
}
