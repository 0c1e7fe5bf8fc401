import { newId } from '../ids';
import { now } from '../time';
import { keysetPage, type Page, type PageRequest } from './paging';
import type { Q } from './query';
import type { ActivityKind } from './types';

export function createActivityStore(k: Q) {
  return {
    async record(entry: { projectId: string; actorId: string; kind: ActivityKind; targetId: string | null; summary: string }) {
      await k
        .insertInto('activity')
        .values({
          id: newId(),
          project_id: entry.projectId,
          actor_id: entry.actorId,
          kind: entry.kind,
          target_id: entry.targetId,
          summary: entry.summary,
          created_at: now(),
        })
        .execute();
    },
    // Newest first: insertion order, which is also time order.
    recent(projectId: string, request: PageRequest): Promise<Page | null> {
      // Alphabetical, so that rows serialised directly have the same key order as other replies.
      const query = k
        .selectFrom('activity as a')
        .leftJoin('users as u', 'u.id', 'a.actor_id')
        .select([
          'u.display_name as actor_display_name',
          'a.actor_id',
          'u.username as actor_username',
          'a.created_at',
          'a.id',
          'a.kind',
          'a.project_id',
          'a.summary',
          'a.target_id',
        ])
        .where('a.project_id', '=', projectId);
      // Never changed once written: one order, paged or not.
      const page = { ...request, order: 'created' as const };
      if (page.cursor) page.cursor = { ...page.cursor, order: 'created' };
      return keysetPage(query, { pk: 'a.pk', time: 'a.created_at', id: 'a.id' }, page, (a) => a.created_at);
    },
  };
}

export type ActivityStore = ReturnType<typeof createActivityStore>;
