import type { Db } from '../db';
import { newId } from '../ids';
import { now } from '../time';
import { cursorParams, readPage, type Page, type PageRequest } from './paging';
import type { Activity, ActivityKind } from './types';

export function createActivityStore(db: Db) {
  const insert = db.prepare(
    `INSERT INTO activity (id, project_id, actor_id, kind, target_id, summary, created_at)
     VALUES (?, ?, ?, ?, ?, ?, ?)`,
  );
  // Alphabetical, so that rows serialised directly have the same key order as other replies.
  const recent = db.prepare<Record<string, unknown>, Activity>(
    `SELECT u.display_name AS actor_display_name, a.actor_id, u.username AS actor_username, a.created_at,
            a.id, a.kind, a.project_id, a.summary, a.target_id
       FROM activity a LEFT JOIN users u ON u.id = a.actor_id
      WHERE a.project_id = @parent
        AND (@after_id IS NULL OR a.pk < (SELECT pk FROM activity WHERE id = @after_id))
      ORDER BY a.pk DESC
      LIMIT @limit`,
  );

  return {
    record(entry: { projectId: string; actorId: string; kind: ActivityKind; targetId: string | null; summary: string }) {
      insert.run(newId(), entry.projectId, entry.actorId, entry.kind, entry.targetId, entry.summary, now());
    },
    // Newest first: insertion order, which is also time order.
    recent(projectId: string, request: PageRequest): Page {
      return readPage(recent.iterate({ parent: projectId, ...cursorParams(request) }), request.limit, (a) => a.created_at);
    },
  };
}

export type ActivityStore = ReturnType<typeof createActivityStore>;
