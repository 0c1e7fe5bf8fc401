import type { Dialect } from '../db';
import { newId } from '../ids';
import type { Role } from '../roles';
import { now } from '../time';
import { keysetPage, type Page, type PageRequest } from './paging';
import { foldedName, inTransaction, lockManagers, type Q } from './query';
import type { Member, ResearchLine } from './types';

const COLUMNS = ['l.id', 'l.name', 'l.description', 'l.created_at', 'l.updated_at'] as const;
const MEMBER_COLUMNS = ['u.id', 'u.username', 'u.display_name', 'm.role'] as const;

export function createResearchLineStore(k: Q, dialect: Dialect) {
  const byId = (q: Q, id: string) =>
    q.selectFrom('research_lines as l').select(COLUMNS).where('l.id', '=', id).executeTakeFirst() as Promise<ResearchLine | undefined>;
  const memberQuery = (lineId: string) =>
    k
      .selectFrom('research_line_members as m')
      .innerJoin('users as u', 'u.id', 'm.user_id')
      .select(MEMBER_COLUMNS)
      .where('m.research_line_id', '=', lineId);

  return {
    listVisible(userId: string, isAdmin: boolean, request: PageRequest): Promise<Page | null> {
      let query = k.selectFrom('research_lines as l').select(COLUMNS);
      if (!isAdmin) {
        query = query.where(({ exists, selectFrom }) =>
          exists(
            selectFrom('research_line_members as m')
              .select('m.user_id')
              .whereRef('m.research_line_id', '=', 'l.id')
              .where('m.user_id', '=', userId),
          ),
        );
      }
      return keysetPage(query, { pk: 'l.pk', time: 'l.updated_at', id: 'l.id' }, request, (l) => l.updated_at);
    },
    get(id: string): Promise<ResearchLine | undefined> {
      return byId(k, id);
    },
    async roleOf(lineId: string, userId: string): Promise<Role | null> {
      const row = await k
        .selectFrom('research_line_members')
        .select('role')
        .where('research_line_id', '=', lineId)
        .where('user_id', '=', userId)
        .executeTakeFirst();
      return (row?.role as Role | undefined) ?? null;
    },
    // The creator becomes the line's first "responsabile" in the same transaction, so a line
    // never exists without someone who may manage it.
    create(input: { name: string; description: string | null; creatorId: string }): Promise<ResearchLine> {
      return inTransaction(k, async (trx) => {
        const id = newId();
        const time = now();
        await trx
          .insertInto('research_lines')
          .values({ id, name: input.name, description: input.description, created_by: input.creatorId, created_at: time, updated_at: time })
          .execute();
        await trx
          .insertInto('research_line_members')
          .values({ research_line_id: id, user_id: input.creatorId, role: 'responsabile', created_at: time })
          .execute();
        return (await byId(trx, id))!;
      });
    },
    members(lineId: string): Promise<Member[]> {
      return memberQuery(lineId).orderBy(foldedName(dialect, 'u.username')).execute() as Promise<Member[]>;
    },
    member(lineId: string, userId: string): Promise<Member | undefined> {
      return memberQuery(lineId).where('m.user_id', '=', userId).executeTakeFirst() as Promise<Member | undefined>;
    },
    async addMember(lineId: string, userId: string, role: Role): Promise<void> {
      await k.insertInto('research_line_members').values({ research_line_id: lineId, user_id: userId, role, created_at: now() }).execute();
    },
    async setRole(lineId: string, userId: string, role: Role): Promise<void> {
      await k.updateTable('research_line_members').set({ role }).where('research_line_id', '=', lineId).where('user_id', '=', userId).execute();
    },
    async removeMember(lineId: string, userId: string): Promise<boolean> {
      const result = await k
        .deleteFrom('research_line_members')
        .where('research_line_id', '=', lineId)
        .where('user_id', '=', userId)
        .executeTakeFirst();
      return Number(result.numDeletedRows) > 0;
    },
    // The line's responsabili, their rows locked until the transaction ends; see lockManagers.
    managers(lineId: string): Promise<string[]> {
      return lockManagers(
        k,
        dialect,
        k.selectFrom('research_line_members').select('user_id').where('research_line_id', '=', lineId).where('role', '=', 'responsabile'),
      );
    },
  };
}

export type ResearchLineStore = ReturnType<typeof createResearchLineStore>;
