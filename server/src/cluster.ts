import { createClient } from 'redis';

export type RedisClient = Awaited<ReturnType<typeof connectRedis>>;

// The Redis connection of a node: live events between nodes, recoverable sessions and the
// shared sign-in throttle. The client reconnects by itself after a Redis restart.
export async function connectRedis(url: string) {
  const client = createClient({
    url,
    socket: { connectTimeout: 10_000, reconnectStrategy: (retries) => Math.min(100 * 2 ** retries, 5000) },
  });
  // Without a listener an error event would end the process; the client retries on its own.
  client.on('error', () => undefined);
  await client.connect();
  return client;
}
