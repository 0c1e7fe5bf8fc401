import { newId } from '../ids';
import type { ExperimentStatus } from '../roles';
import { now } from '../time';
import type { CacheHandle } from './list-cache';
import { keysetPage, UNPAGED, type Page, type PageRequest } from './paging';
import type { Q } from './query';
import type { Experiment } from './types';

// Alphabetical, so that rows serialised directly have the same key order as other replies.
const COLUMNS = ['created_at', 'hypothesis', 'id', 'planned_date', 'project_id', 'status', 'title', 'updated_at'] as const;

export function createExperimentStore(k: Q, cache: CacheHandle) {
  const byId = (id: string) =>
    k.selectFrom('experiments').select(COLUMNS).where('id', '=', id).executeTakeFirst() as Promise<Experiment | undefined>;

  const read = (projectId: string, request: PageRequest) => {
    const query = k.selectFrom('experiments').select(COLUMNS).where('project_id', '=', projectId);
    return keysetPage(query, { pk: 'pk', time: 'updated_at', id: 'id' }, request, (e) => e.updated_at);
  };

  return {
    // A page of the list; the unpaged form (most recently changed first) is cached, see
    // ListCache for why that is safe.
    async listPage(projectId: string, request: PageRequest | null): Promise<Page | null> {
      if (request) return read(projectId, request);
      return cache.get(projectId, async () => (await read(projectId, UNPAGED))!);
    },
    get: byId,
    async create(input: {
      projectId: string;
      title: string;
      hypothesis: string | null;
      status: ExperimentStatus;
      plannedDate: string | null;
      creatorId: string;
    }): Promise<Experiment> {
      const id = newId();
      const time = now();
      cache.invalidate(input.projectId);
      await k
        .insertInto('experiments')
        .values({
          id,
          project_id: input.projectId,
          title: input.title,
          hypothesis: input.hypothesis,
          status: input.status,
          planned_date: input.plannedDate,
          created_by: input.creatorId,
          created_at: time,
          updated_at: time,
        })
        .execute();
      return (await byId(id))!;
    },
    async update(
      id: string,
      fields: { title: string; hypothesis: string | null; status: ExperimentStatus; plannedDate: string | null },
    ): Promise<Experiment> {
      const row = await byId(id);
      if (row) cache.invalidate(row.project_id);
      await k
        .updateTable('experiments')
        .set({
          title: fields.title,
          hypothesis: fields.hypothesis,
          status: fields.status,
          planned_date: fields.plannedDate,
          updated_at: now(),
        })
        .where('id', '=', id)
        .execute();
      return (await byId(id))!;
    },
  };
}

export type ExperimentStore = ReturnType<typeof createExperimentStore>;
