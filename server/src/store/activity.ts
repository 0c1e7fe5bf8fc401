import type { Db } from '../db';
import { newId } from '../ids';
import { now } from '../time';
import type { Activity, ActivityKind } from './types';

export function createActivityStore(db: Db) {
  const insert = db.prepare(
    `INSERT INTO activity (id, project_id, actor_id, kind, target_id, summary, created_at)
     VALUES (?, ?, ?, ?, ?, ?, ?)`,
  );
  const recent = db.prepare<[string, number], Activity>(
    `SELECT a.id, a.project_id, a.kind, a.summary, a.target_id, a.actor_id,
            u.username AS actor_username, u.display_name AS actor_display_name, a.created_at
       FROM activity a LEFT JOIN users u ON u.id = a.actor_id
      WHERE a.project_id = ?
      ORDER BY a.pk DESC
      LIMIT ?`,
  );

  return {
    record(entry: { projectId: string; actorId: string; kind: ActivityKind; targetId: string | null; summary: string }) {
      insert.run(newId(), entry.projectId, entry.actorId, entry.kind, entry.targetId, entry.summary, now());
    },
    // Newest first: insertion order, which is also time order.
    recent(projectId: string, limit: number): Activity[] {
      return recent.all(projectId, limit);
    },
  };
}

export type ActivityStore = ReturnType<typeof createActivityStore>;
