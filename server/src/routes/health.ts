import type { FastifyPluginCallback } from 'fastify';
import type { Store } from '../store';

// Liveness and storage check for monitoring; needs no token and says nothing about users.
export const healthRoutes: FastifyPluginCallback<{ store: Store }> = (app, { store }, done) => {
  const ping = store.db.prepare('SELECT 1').pluck();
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
      ping.get();
      return { database: 'ok', status: 'ok' };
    },
  );
  done();
};
