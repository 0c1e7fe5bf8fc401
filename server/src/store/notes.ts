import type { Db } from '../db';
import { newId } from '../ids';
import { now } from '../time';
import { ListCache } from './list-cache';
import { cursorParams, readPage, UNPAGED_LIMIT, type Page, type PageRequest } from './paging';
import type { Note } from './types';

// Alphabetical, so that rows serialised directly have the same key order as other replies.
const SELECT = `SELECT u.display_name AS author_display_name, n.author_id, u.username AS author_username,
                       n.body, n.created_at, n.experiment_id, n.id, e.project_id, n.updated_at
                  FROM notes n
                  JOIN experiments e ON e.id = n.experiment_id
                  LEFT JOIN users u ON u.id = n.author_id`;

export function createNoteStore(db: Db) {
  const page = db.prepare<Record<string, unknown>, Note>(
    `${SELECT}
      WHERE n.experiment_id = @parent
        AND (@after_id IS NULL OR (n.updated_at, n.pk) < (@after_time, (SELECT pk FROM notes WHERE id = @after_id)))
      ORDER BY n.updated_at DESC, n.pk DESC
      LIMIT @limit`,
  );
  const byId = db.prepare<[string], Note>(`${SELECT} WHERE n.id = ?`);
  const insert = db.prepare(
    'INSERT INTO notes (id, experiment_id, author_id, body, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?)',
  );

  const cache = new ListCache();

  return {
    // A page of the list, newest first. The first page of the unpaged form is what every
    // client reloads after a live event; see ListCache for why it is safe to reuse.
    listPage(experimentId: string, request: PageRequest | null): Page {
      const read = (r: PageRequest) =>
        readPage(page.iterate({ parent: experimentId, ...cursorParams(r) }), r.limit, (n) => n.updated_at);
      if (request) return read(request);
      return cache.get(experimentId, () => read({ limit: UNPAGED_LIMIT, cursor: null }));
    },
    create(input: { experimentId: string; body: string; authorId: string }): Note {
      const id = newId();
      const time = now();
      cache.invalidate(input.experimentId);
      insert.run(id, input.experimentId, input.authorId, input.body, time, time);
      return byId.get(id)!;
    },
  };
}

export type NoteStore = ReturnType<typeof createNoteStore>;
