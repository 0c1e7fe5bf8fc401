import { newId } from '../ids';
import { now } from '../time';
import type { CacheHandle } from './list-cache';
import { keysetPage, UNPAGED, type Page, type PageRequest } from './paging';
import type { Q } from './query';
import type { Note } from './types';

export function createNoteStore(k: Q, cache: CacheHandle) {
  // Alphabetical, so that rows serialised directly have the same key order as other replies.
  const select = () =>
    k
      .selectFrom('notes as n')
      .innerJoin('experiments as e', 'e.id', 'n.experiment_id')
      .leftJoin('users as u', 'u.id', 'n.author_id')
      .select([
        'u.display_name as author_display_name',
        'n.author_id',
        'u.username as author_username',
        'n.body',
        'n.created_at',
        'n.experiment_id',
        'n.id',
        'e.project_id',
        'n.updated_at',
      ]);

  const read = (experimentId: string, request: PageRequest) => {
    const query = select().where('n.experiment_id', '=', experimentId);
    return keysetPage(query, { pk: 'n.pk', time: 'n.updated_at', id: 'n.id' }, request, (n) => n.updated_at);
  };

  return {
    // A page of the list, newest first. The first page of the unpaged form is what every
    // client reloads after a live event; see ListCache for why it is safe to reuse.
    async listPage(experimentId: string, request: PageRequest | null): Promise<Page | null> {
      if (request) return read(experimentId, request);
      return cache.get(experimentId, async () => (await read(experimentId, UNPAGED))!);
    },
    async create(input: { experimentId: string; body: string; authorId: string }): Promise<Note> {
      const id = newId();
      const time = now();
      cache.invalidate(input.experimentId);
      await k
        .insertInto('notes')
        .values({ id, experiment_id: input.experimentId, author_id: input.authorId, body: input.body, created_at: time, updated_at: time })
        .execute();
      return (await select().where('n.id', '=', id).executeTakeFirst()) as Note;
    },
  };
}

export type NoteStore = ReturnType<typeof createNoteStore>;
