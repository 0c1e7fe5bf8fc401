import type { Db } from '../db';
import { createActivityStore } from './activity';
import { createExperimentStore } from './experiments';
import { createNoteStore } from './notes';
import { createProjectStore } from './projects';
import { createResearchLineStore } from './research-lines';
import { createUserStore } from './users';

// All statements are prepared once here, at start-up, with bound parameters only.
export function createStore(db: Db, options: { tokenIdleMs?: number } = {}) {
  return {
    db,
    users: createUserStore(db, options.tokenIdleMs),
    researchLines: createResearchLineStore(db),
    projects: createProjectStore(db),
    experiments: createExperimentStore(db),
    notes: createNoteStore(db),
    activity: createActivityStore(db),
  };
}

export type Store = ReturnType<typeof createStore>;
export type * from './types';
