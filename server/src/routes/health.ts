import type { FastifyPluginCallback } from 'fastify';
import { sql } from 'kysely';
import type { Store } from '../store';

export interface HealthDeps {
  store: Store;
  // Present when the node belongs to a cluster.
  redis?: { ping(): Promise<unknown> };
}

// Liveness and storage check for monitoring and load balancers; needs no token and says
// nothing about users. 503 when the database or Redis cannot be reached (failures logged).
export const healthRoutes: FastifyPluginCallback<HealthDeps> = (app, { store, redis }, done) => {
  const probe = async (what: string, check: () => Promise<unknown>) => {
    try {
      await check();
      return 'ok';
    } catch (err) {
      app.log.error({ err }, `health: ${what} unreachable`);
      return 'error';
    }
  };
  app.get(
    '/health',
    {
      schema: {
        response: {
          '2xx': {
            type: 'object',
            properties: { database: { type: 'string' }, redis: { type: 'string' }, status: { type: 'string' } },
          },
        },
      },
    },
    async (_request, reply) => {
      const database = await probe('database', () => sql`SELECT 1`.execute(store.storage.k));
      const answer: { database: string; redis?: string; status: string } = { database, status: 'ok' };
      if (redis) answer.redis = await probe('redis', () => redis.ping());
      if (database !== 'ok' || (answer.redis ?? 'ok') !== 'ok') {
        answer.status = 'error';
        reply.code(503);
      }
      return answer;
    },
  );
  done();
};
