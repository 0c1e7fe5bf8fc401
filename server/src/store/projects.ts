import type { Db } from '../db';
import { newId } from '../ids';
import type { Role } from '../roles';
import { now } from '../time';
import { cursorParams, readPage, type Page, type PageRequest } from './paging';
import type { Project, ProjectMember } from './types';

const COLUMNS = 'p.id, p.research_line_id, p.name, p.description, p.created_at, p.updated_at';

// A direct member's role as it applies: a responsabile of the project's line stays one.
const EFFECTIVE_ROLE = `CASE WHEN EXISTS (
    SELECT 1 FROM projects pp JOIN research_line_members lr
      ON lr.research_line_id = pp.research_line_id AND lr.user_id = pm.user_id AND lr.role = 'responsabile'
     WHERE pp.id = pm.project_id) THEN 'responsabile' ELSE pm.role END`;

export function createProjectStore(db: Db) {
  const AFTER = `(@after_id IS NULL OR (p.updated_at, p.pk) < (@after_time, (SELECT pk FROM projects WHERE id = @after_id)))`;
  const listAll = db.prepare<Record<string, unknown>, Project>(
    `SELECT ${COLUMNS} FROM projects p WHERE ${AFTER} ORDER BY p.updated_at DESC, p.pk DESC LIMIT @limit`,
  );
  // A user sees a project when they are its member or a member of its research line.
  const listForUser = db.prepare<Record<string, unknown>, Project>(
    `SELECT ${COLUMNS} FROM projects p
      WHERE (EXISTS (SELECT 1 FROM project_members pm WHERE pm.project_id = p.id AND pm.user_id = @user)
         OR EXISTS (SELECT 1 FROM research_line_members lm
                     WHERE lm.research_line_id = p.research_line_id AND lm.user_id = @user))
        AND ${AFTER}
      ORDER BY p.updated_at DESC, p.pk DESC
      LIMIT @limit`,
  );
  const byId = db.prepare<[string], Project>(`SELECT ${COLUMNS} FROM projects p WHERE p.id = ?`);
  const insert = db.prepare(
    `INSERT INTO projects (id, research_line_id, name, description, created_by, created_at, updated_at)
     VALUES (?, ?, ?, ?, ?, ?, ?)`,
  );
  const touch = db.prepare('UPDATE projects SET updated_at = ? WHERE id = ?');
  const touchLine = db.prepare('UPDATE research_lines SET updated_at = ? WHERE id = ?');
  // The project's own role wins over the one inherited from the line: it is the more
  // specific statement about this project. A line's responsabile is the exception: they stay
  // responsabile on every project of the line, so no project creator can lock them out.
  const roleOf = db.prepare<{ project: string; user: string }, Role>(
    `SELECT CASE WHEN line_role = 'responsabile' THEN line_role ELSE COALESCE(own_role, line_role) END
       FROM (SELECT
         (SELECT role FROM project_members WHERE project_id = @project AND user_id = @user) AS own_role,
         (SELECT lm.role FROM projects p JOIN research_line_members lm
            ON lm.research_line_id = p.research_line_id AND lm.user_id = @user
           WHERE p.id = @project) AS line_role)`,
  ).pluck();
  const lineRoleOf = db.prepare<{ project: string; user: string }, Role>(
    `SELECT lm.role FROM projects p JOIN research_line_members lm
        ON lm.research_line_id = p.research_line_id AND lm.user_id = @user
      WHERE p.id = @project`,
  ).pluck();
  const members = db.prepare<{ project: string }, Omit<ProjectMember, "inherited"> & { inherited: number }>(
    `SELECT u.id, u.username, u.display_name, ${EFFECTIVE_ROLE} AS role, 0 AS inherited
       FROM project_members pm JOIN users u ON u.id = pm.user_id
      WHERE pm.project_id = @project
     UNION ALL
     SELECT u.id, u.username, u.display_name, lm.role, 1 AS inherited
       FROM projects p
       JOIN research_line_members lm ON lm.research_line_id = p.research_line_id
       JOIN users u ON u.id = lm.user_id
      WHERE p.id = @project
        AND NOT EXISTS (SELECT 1 FROM project_members pm WHERE pm.project_id = p.id AND pm.user_id = lm.user_id)
     ORDER BY inherited, username`,
  );
  // The same row the list has for this user, without building the list.
  const member = db.prepare<{ project: string; user: string }, Omit<ProjectMember, 'inherited'> & { inherited: number }>(
    `SELECT u.id, u.username, u.display_name, ${EFFECTIVE_ROLE} AS role, 0 AS inherited
       FROM project_members pm JOIN users u ON u.id = pm.user_id
      WHERE pm.project_id = @project AND pm.user_id = @user
     UNION ALL
     SELECT u.id, u.username, u.display_name, lm.role, 1 AS inherited
       FROM projects p
       JOIN research_line_members lm ON lm.research_line_id = p.research_line_id AND lm.user_id = @user
       JOIN users u ON u.id = lm.user_id
      WHERE p.id = @project
        AND NOT EXISTS (SELECT 1 FROM project_members pm WHERE pm.project_id = p.id AND pm.user_id = @user)`,
  );
  const directRole = db.prepare<[string, string], Role>(
    'SELECT role FROM project_members WHERE project_id = ? AND user_id = ?',
  ).pluck();
  const upsertMember = db.prepare(
    `INSERT INTO project_members (project_id, user_id, role, created_at) VALUES (?, ?, ?, ?)
     ON CONFLICT (project_id, user_id) DO UPDATE SET role = excluded.role`,
  );
  const deleteMember = db.prepare('DELETE FROM project_members WHERE project_id = ? AND user_id = ?');
  const managerCount = db.prepare<[string], number>(
    `SELECT count(*) FROM project_members WHERE project_id = ? AND role = 'responsabile'`,
  ).pluck();

  const listMembers = (projectId: string): ProjectMember[] =>
    members.all({ project: projectId }).map((m) => ({ ...m, inherited: m.inherited === 1 }));

  return {
    listVisible(userId: string, isAdmin: boolean, request: PageRequest): Page {
      const rows = isAdmin ? listAll.iterate(cursorParams(request)) : listForUser.iterate({ user: userId, ...cursorParams(request) });
      return readPage(rows, request.limit, (p) => p.updated_at);
    },
    get(id: string): Project | undefined {
      return byId.get(id);
    },
    roleOf(projectId: string, userId: string): Role | null {
      return roleOf.get({ project: projectId, user: userId }) ?? null;
    },
    create: db.transaction(
      (input: { name: string; description: string | null; researchLineId: string | null; creatorId: string }) => {
        const id = newId();
        const time = now();
        insert.run(id, input.researchLineId, input.name, input.description, input.creatorId, time, time);
        upsertMember.run(id, input.creatorId, 'responsabile', time);
        if (input.researchLineId) touchLine.run(time, input.researchLineId);
        return byId.get(id)!;
      },
    ),
    touch(projectId: string, time: string): void {
      touch.run(time, projectId);
    },
    members: listMembers,
    member(projectId: string, userId: string): ProjectMember | undefined {
      const row = member.get({ project: projectId, user: userId });
      return row && { ...row, inherited: row.inherited === 1 };
    },
    directRole(projectId: string, userId: string): Role | null {
      return directRole.get(projectId, userId) ?? null;
    },
    setMember(projectId: string, userId: string, role: Role): void {
      upsertMember.run(projectId, userId, role, now());
    },
    removeMember(projectId: string, userId: string): boolean {
      return deleteMember.run(projectId, userId).changes > 0;
    },
    lineRole(projectId: string, userId: string): Role | null {
      return lineRoleOf.get({ project: projectId, user: userId }) ?? null;
    },
    managerCount(projectId: string): number {
      return managerCount.get(projectId) ?? 0;
    },
  };
}

export type ProjectStore = ReturnType<typeof createProjectStore>;
