import type { Db } from '../db';
import { newId } from '../ids';
import type { ExperimentStatus } from '../roles';
import { now } from '../time';
import { ListCache } from './list-cache';
import { cursorParams, readPage, UNPAGED_LIMIT, type Page, type PageRequest } from './paging';
import type { Experiment } from './types';

// Alphabetical, so that rows serialised directly have the same key order as other replies.
const COLUMNS = 'created_at, hypothesis, id, planned_date, project_id, status, title, updated_at';

export function createExperimentStore(db: Db) {
  const page = db.prepare<Record<string, unknown>, Experiment>(
    `SELECT ${COLUMNS} FROM experiments
      WHERE project_id = @parent
        AND (@after_id IS NULL OR (updated_at, pk) < (@after_time, (SELECT pk FROM experiments WHERE id = @after_id)))
      ORDER BY updated_at DESC, pk DESC
      LIMIT @limit`,
  );
  const byId = db.prepare<[string], Experiment>(`SELECT ${COLUMNS} FROM experiments WHERE id = ?`);
  const insert = db.prepare(
    `INSERT INTO experiments (id, project_id, title, hypothesis, status, planned_date, created_by, created_at, updated_at)
     VALUES (@id, @project_id, @title, @hypothesis, @status, @planned_date, @created_by, @now, @now)`,
  );
  const update = db.prepare(
    `UPDATE experiments SET title = @title, hypothesis = @hypothesis, status = @status,
            planned_date = @planned_date, updated_at = @now
      WHERE id = @id`,
  );

  const cache = new ListCache();

  return {
    // A page of the list, most recently changed first; the unpaged form is cached, see
    // ListCache for why that is safe.
    listPage(projectId: string, request: PageRequest | null): Page {
      const read = (r: PageRequest) =>
        readPage(page.iterate({ parent: projectId, ...cursorParams(r) }), r.limit, (e) => e.updated_at);
      if (request) return read(request);
      return cache.get(projectId, () => read({ limit: UNPAGED_LIMIT, cursor: null }));
    },
    get(id: string): Experiment | undefined {
      return byId.get(id);
    },
    create(input: {
      projectId: string;
      title: string;
      hypothesis: string | null;
      status: ExperimentStatus;
      plannedDate: string | null;
      creatorId: string;
    }): Experiment {
      const id = newId();
      cache.invalidate(input.projectId);
      insert.run({
        id,
        project_id: input.projectId,
        title: input.title,
        hypothesis: input.hypothesis,
        status: input.status,
        planned_date: input.plannedDate,
        created_by: input.creatorId,
        now: now(),
      });
      return byId.get(id)!;
    },
    update(
      id: string,
      fields: { title: string; hypothesis: string | null; status: ExperimentStatus; plannedDate: string | null },
    ): Experiment {
      const row = byId.get(id);
      if (row) cache.invalidate(row.project_id);
      update.run({
        id,
        title: fields.title,
        hypothesis: fields.hypothesis,
        status: fields.status,
        planned_date: fields.plannedDate,
        now: now(),
      });
      return byId.get(id)!;
    },
  };
}

export type ExperimentStore = ReturnType<typeof createExperimentStore>;
