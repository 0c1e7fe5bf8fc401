import type { FastifyInstance, FastifyServerOptions } from 'fastify';
import { buildApp, createThrottles, type Throttles } from './app';
import { MemoryKnownSignIns, RedisKnownSignIns } from './auth/known-sign-ins';
import { decoyHash } from './auth/passwords';
import { RedisWriteLimiter, WriteLimiter, type WriteLimitOptions } from './auth/write-limit';
import type { Config } from './config';
import { ensureAdministrator } from './credentials';
import { connectRedis, type RedisClient } from './cluster';
import { openStorage } from './db';
import type { WorkspaceEvents } from './events';
import { attachLiveChannel, type LiveChannel } from './socket';
import { createStore, type Store } from './store';

export interface RunningServer {
  app: FastifyInstance;
  live: LiveChannel;
  store: Store;
  port: number;
  url: string;
  createdAdministrator: boolean;
  close(): Promise<void>;
}

export interface StartOptions {
  logger?: FastifyServerOptions['logger'];
  throttles?: Throttles;
  writes?: WriteLimitOptions;
}

// Opens the store, starts HTTP and Socket.IO on one port, and on the first start in the
// data folder creates the administrator and its credentials file. The file is written only
// once the port is listening, so whoever waits for it can connect at once.
export async function startServer(config: Config, options: StartOptions = {}): Promise<RunningServer> {
  const storage = await openStorage(config);
  let redis: RedisClient | null = null;
  try {
    redis = config.redisUrl ? await connectRedis(config.redisUrl) : null;
  } catch (err) {
    await storage.close();
    throw err;
  }
  const store = createStore(storage, {
    tokenIdleMs: config.tokenIdleDays * 24 * 60 * 60 * 1000,
    listCache: config.redisUrl === null,
  });
  let live: LiveChannel | undefined;
  // The live channel is attached once the app is ready; nothing is announced before.
  const events: WorkspaceEvents = {
    projectCreated: (p) => live?.events.projectCreated(p),
    experimentCreated: (e) => live?.events.experimentCreated(e),
    experimentUpdated: (e) => live?.events.experimentUpdated(e),
    noteCreated: (n) => live?.events.noteCreated(n),
  };

  const app = buildApp(
    {
      store,
      redis: redis ?? undefined,
      events,
      registration: config.registration,
      throttles: options.throttles ?? createThrottles({}, redis ?? undefined),
      knownSignIns: redis ? new RedisKnownSignIns(redis) : new MemoryKnownSignIns(),
      writes: redis ? new RedisWriteLimiter(redis, options.writes) : new WriteLimiter(options.writes),
      onTokenRevoked: (hash) => live?.disconnectToken(hash),
      onMembershipChanged: async (userId) => live?.recheckRooms(userId),
    },
    { logger: options.logger ?? false, trustProxy: config.trustProxy },
  );

  try {
    await app.ready();
    live = attachLiveChannel(app.server, store, { redis: redis ?? undefined });
    await app.listen({ port: config.port, host: config.host });
    const createdAdministrator = await ensureAdministrator(store, config.dataDir);
    // Computed once up front, so the first login with an unknown name takes no longer than others.
    await decoyHash();
    // Tokens also disappear outside this process (the reset-password command) and through
    // idle expiry; live connections opened with them must not outlast them by much.
    const sweepTokens = async () => {
      await store.users.purgeIdleTokens();
      await live?.disconnectLapsed();
    };
    await sweepTokens();
    const purge = setInterval(() => {
      sweepTokens().catch((err: unknown) => app.log.error({ err }, 'token sweep failed'));
    }, 60 * 1000);
    purge.unref();
    const address = app.server.address();
    const port = typeof address === 'object' && address ? address.port : config.port;
    const host = config.host.includes(':') ? `[${config.host}]` : config.host;
    return {
      app,
      live,
      store,
      port,
      url: `http://${host}:${port}`,
      createdAdministrator,
      close: async () => {
        clearInterval(purge);
        await live?.close();
        await app.close();
        await redis?.close();
        await storage.close();
      },
    };
  } catch (err) {
    await live?.close().catch(() => undefined);
    await app.close().catch(() => undefined);
    redis?.destroy();
    await storage.close();
    throw err;
  }
}
