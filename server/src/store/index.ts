import type { Storage } from '../db';
import { createActivityStore } from './activity';
import { createExperimentStore } from './experiments';
import { ListCache, type CacheHandle } from './list-cache';
import { createNoteStore } from './notes';
import { createProjectStore } from './projects';
import type { Q } from './query';
import { createResearchLineStore } from './research-lines';
import { createUserStore } from './users';

export interface StoreOptions {
  tokenIdleMs?: number;
  // Off when several nodes write the same database: another node's write would not reach
  // this node's cache.
  listCache?: boolean;
}

// Every query goes through the typed query builder with bound parameters only.
export function createStore(storage: Storage, options: StoreOptions = {}) {
  const caches = { experiments: new ListCache(options.listCache ?? true), notes: new ListCache(options.listCache ?? true) };

  const bind = (k: Q, experimentCache: CacheHandle, noteCache: CacheHandle) => ({
    users: createUserStore(k, storage.dialect, options.tokenIdleMs),
    researchLines: createResearchLineStore(k, storage.dialect),
    projects: createProjectStore(k, storage.dialect),
    experiments: createExperimentStore(k, experimentCache),
    notes: createNoteStore(k, noteCache),
    activity: createActivityStore(k),
  });

  return {
    storage,
    ...bind(storage.k, caches.experiments, caches.notes),
    // Runs `fn` with stores bound to one transaction: a change and its activity record are
    // stored together or not at all. Only the stores handed to `fn` may be used inside it.
    async transaction<T>(fn: (tx: ReturnType<typeof bind>) => Promise<T>): Promise<T> {
      const touched: Array<[ListCache, string]> = [];
      const noting = (cache: ListCache): CacheHandle => ({
        get: (key, build) => cache.get(key, build),
        invalidate: (key) => {
          cache.invalidate(key);
          touched.push([cache, key]);
        },
      });
      try {
        return await storage.k
          .transaction()
          .execute((trx) => fn(bind(trx, noting(caches.experiments), noting(caches.notes))));
      } finally {
        // A list read between the write and the commit saw the old rows.
        for (const [cache, key] of touched) cache.invalidate(key);
      }
    },
  };
}

export type Store = ReturnType<typeof createStore>;
// The stores a transaction hands to its function.
export type TransactionStores = Parameters<Parameters<Store['transaction']>[0]>[0];
export type * from './types';
