import { forbidden, notFound } from './http-errors';
import { isId } from './ids';
import { msg } from './messages';
import { canManage, canWrite, type Role } from './roles';
import type { Experiment, Project, ResearchLine, Store, User } from './store';

// Access rules, in one place. A user who may not see a thing is told it does not exist
// (404), so ids of other groups' work cannot be probed; a user who sees it but lacks the
// role for the action gets 403. The administrator acts as "responsabile" everywhere.

// The user's role on a thing, or null when they may not see it or it does not exist; for
// callers that answer "not found" their own way (the live channel).
export async function lineRole(store: Store, user: User, lineId: unknown): Promise<{ line: ResearchLine; role: Role } | null> {
  const line = isId(lineId) ? await store.researchLines.get(lineId) : undefined;
  const role = line ? (user.is_admin ? 'responsabile' : await store.researchLines.roleOf(line.id, user.id)) : null;
  return line && role ? { line, role } : null;
}

export async function projectRole(
  store: Store,
  user: User,
  projectId: unknown,
): Promise<{ project: Project; role: Role } | null> {
  const project = isId(projectId) ? await store.projects.get(projectId) : undefined;
  const role = project ? (user.is_admin ? 'responsabile' : await store.projects.roleOf(project.id, user.id)) : null;
  return project && role ? { project, role } : null;
}

export async function lineAccess(store: Store, user: User, lineId: string): Promise<{ line: ResearchLine; role: Role }> {
  const access = await lineRole(store, user, lineId);
  if (!access) throw notFound(msg.lineNotFound);
  return access;
}

export async function projectAccess(store: Store, user: User, projectId: string): Promise<{ project: Project; role: Role }> {
  const access = await projectRole(store, user, projectId);
  if (!access) throw notFound(msg.projectNotFound);
  return access;
}

export async function experimentAccess(
  store: Store,
  user: User,
  experimentId: string,
): Promise<{ experiment: Experiment; project: Project; role: Role }> {
  const experiment = isId(experimentId) ? await store.experiments.get(experimentId) : undefined;
  const access = experiment && (await projectRole(store, user, experiment.project_id));
  if (!experiment || !access) throw notFound(msg.experimentNotFound);
  return { experiment, ...access };
}

export function requireWrite(role: Role): void {
  if (!canWrite(role)) throw forbidden(msg.readOnly);
}

export function requireManage(role: Role | null): void {
  if (!canManage(role)) throw forbidden(msg.managersOnly);
}
