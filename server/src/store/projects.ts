import { sql } from 'kysely';
import type { Dialect } from '../db';
import { newId } from '../ids';
import type { Role } from '../roles';
import { now } from '../time';
import { keysetPage, type Page, type PageRequest } from './paging';
import { foldedName, inTransaction, lockManagers, type Q } from './query';
import type { Project, ProjectMember } from './types';

const COLUMNS = ['p.id', 'p.research_line_id', 'p.name', 'p.description', 'p.created_at', 'p.updated_at'] as const;

type MemberRow = Omit<ProjectMember, 'inherited'> & { inherited: number };

export function createProjectStore(k: Q, dialect: Dialect) {
  const byId = (q: Q, id: string) =>
    q.selectFrom('projects as p').select(COLUMNS).where('p.id', '=', id).executeTakeFirst() as Promise<Project | undefined>;

  const upsertMember = (q: Q, projectId: string, userId: string, role: Role, time: string) =>
    q
      .insertInto('project_members')
      .values({ project_id: projectId, user_id: userId, role, created_at: time })
      .onConflict((oc) => oc.columns(['project_id', 'user_id']).doUpdateSet((eb) => ({ role: eb.ref('excluded.role') })))
      .execute();

  // Own members (with a line responsabile staying one) and members through the line who have
  // no role of their own; `userId` narrows it to one user.
  const memberRows = (projectId: string, userId: string | null) => {
    const onlyUser = (column: string) => (userId === null ? sql`` : sql` AND ${sql.ref(column)} = ${userId}`);
    const order = userId === null ? sql` ORDER BY inherited, ${foldedName(dialect, 'username')}` : sql``;
    return sql<MemberRow>`SELECT id, username, display_name, role, inherited FROM (
        SELECT u.id, u.username, u.display_name,
               CASE WHEN EXISTS (
                 SELECT 1 FROM projects pp JOIN research_line_members lr
                   ON lr.research_line_id = pp.research_line_id AND lr.user_id = pm.user_id AND lr.role = 'responsabile'
                  WHERE pp.id = pm.project_id) THEN 'responsabile' ELSE pm.role END AS role,
               0 AS inherited
          FROM project_members pm JOIN users u ON u.id = pm.user_id
         WHERE pm.project_id = ${projectId}${onlyUser('pm.user_id')}
        UNION ALL
        SELECT u.id, u.username, u.display_name, lm.role, 1 AS inherited
          FROM projects p
          JOIN research_line_members lm ON lm.research_line_id = p.research_line_id
          JOIN users u ON u.id = lm.user_id
         WHERE p.id = ${projectId}${onlyUser('lm.user_id')}
           AND NOT EXISTS (SELECT 1 FROM project_members pm WHERE pm.project_id = p.id AND pm.user_id = lm.user_id)
      ) m${order}`.execute(k);
  };
  const toMember = (m: MemberRow): ProjectMember => ({ ...m, inherited: Number(m.inherited) === 1 });

  const lineRole = async (projectId: string, userId: string): Promise<Role | null> => {
    const row = await k
      .selectFrom('projects as p')
      .innerJoin('research_line_members as lm', (join) =>
        join.onRef('lm.research_line_id', '=', 'p.research_line_id').on('lm.user_id', '=', userId),
      )
      .select('lm.role')
      .where('p.id', '=', projectId)
      .executeTakeFirst();
    return (row?.role as Role | undefined) ?? null;
  };

  const directRole = async (projectId: string, userId: string): Promise<Role | null> => {
    const row = await k
      .selectFrom('project_members')
      .select('role')
      .where('project_id', '=', projectId)
      .where('user_id', '=', userId)
      .executeTakeFirst();
    return (row?.role as Role | undefined) ?? null;
  };

  return {
    listVisible(userId: string, isAdmin: boolean, request: PageRequest): Promise<Page | null> {
      let query = k.selectFrom('projects as p').select(COLUMNS);
      // A user sees a project when they are its member or a member of its research line.
      if (!isAdmin) {
        query = query.where(({ exists, selectFrom, or }) =>
          or([
            exists(
              selectFrom('project_members as pm')
                .select('pm.user_id')
                .whereRef('pm.project_id', '=', 'p.id')
                .where('pm.user_id', '=', userId),
            ),
            exists(
              selectFrom('research_line_members as lm')
                .select('lm.user_id')
                .whereRef('lm.research_line_id', '=', 'p.research_line_id')
                .where('lm.user_id', '=', userId),
            ),
          ]),
        );
      }
      return keysetPage(query, { pk: 'p.pk', time: 'p.updated_at', id: 'p.id' }, request, (p) => p.updated_at);
    },
    get(id: string): Promise<Project | undefined> {
      return byId(k, id);
    },
    // The project's own role wins over the one inherited from the line: it is the more
    // specific statement about this project. A line's responsabile is the exception: they stay
    // responsabile on every project of the line, so no project creator can lock them out.
    async roleOf(projectId: string, userId: string): Promise<Role | null> {
      const [own, line] = await Promise.all([directRole(projectId, userId), lineRole(projectId, userId)]);
      return line === 'responsabile' ? line : (own ?? line);
    },
    create(input: { name: string; description: string | null; researchLineId: string | null; creatorId: string }): Promise<Project> {
      return inTransaction(k, async (trx) => {
        const id = newId();
        const time = now();
        await trx
          .insertInto('projects')
          .values({
            id,
            research_line_id: input.researchLineId,
            name: input.name,
            description: input.description,
            created_by: input.creatorId,
            created_at: time,
            updated_at: time,
          })
          .execute();
        await upsertMember(trx, id, input.creatorId, 'responsabile', time);
        if (input.researchLineId) {
          await trx.updateTable('research_lines').set({ updated_at: time }).where('id', '=', input.researchLineId).execute();
        }
        return (await byId(trx, id))!;
      });
    },
    async touch(projectId: string, time: string): Promise<void> {
      await k.updateTable('projects').set({ updated_at: time }).where('id', '=', projectId).execute();
    },
    async members(projectId: string): Promise<ProjectMember[]> {
      return (await memberRows(projectId, null)).rows.map(toMember);
    },
    // The same row the list has for this user, without building the list.
    async member(projectId: string, userId: string): Promise<ProjectMember | undefined> {
      const row = (await memberRows(projectId, userId)).rows[0];
      return row && toMember(row);
    },
    directRole,
    async setMember(projectId: string, userId: string, role: Role): Promise<void> {
      await upsertMember(k, projectId, userId, role, now());
    },
    async removeMember(projectId: string, userId: string): Promise<boolean> {
      const result = await k.deleteFrom('project_members').where('project_id', '=', projectId).where('user_id', '=', userId).executeTakeFirst();
      return Number(result.numDeletedRows) > 0;
    },
    lineRole,
    // The project's own responsabili, their rows locked until the transaction ends; see lockManagers.
    managers(projectId: string): Promise<string[]> {
      return lockManagers(
        k,
        dialect,
        k.selectFrom('project_members').select('user_id').where('project_id', '=', projectId).where('role', '=', 'responsabile'),
      );
    },
  };
}

export type ProjectStore = ReturnType<typeof createProjectStore>;
