import type { FastifyPluginCallback } from 'fastify';
import { sql } from 'kysely';
import type { Store } from '../store';

// Liveness and storage check for monitoring; needs no token and says nothing about users.
export const healthRoutes: FastifyPluginCallback<{ store: Store }> = (app, { store }, done) => {
  app.get(
    '/health',
    {
      schema: {
        response: {
          200: {
            type: 'object',
            properties: { database: { type: 'string' }, status: { type: 'string' } },
          },
        },
      },
    },
    async () => {
      await sql`SELECT 1`.execute(store.storage.k);
      return { database: 'ok', status: 'ok' };
    },
  );
  done();
};
