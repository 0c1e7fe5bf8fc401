import net from 'node:net';
import path from 'node:path';

export interface Config {
  port: number;
  host: string;
  dataDir: string;
  registration: 'open' | 'closed';
  logLevel: string;
  // The reverse proxies whose X-Forwarded-For is believed (addresses or CIDR ranges); empty:
  // none, the connection's own address is the client's.
  trustProxy: string[];
  // A token unused for this many days stops working (0: never). The desktop client uses its
  // token every session, so only forgotten devices lose theirs.
  tokenIdleDays: number;
  // PostgreSQL instead of the SQLite file in the data folder, for servers shared by many
  // groups or run on several nodes. Null: SQLite.
  databaseUrl: string | null;
  databasePoolSize: number;
  // A statement running longer is cancelled, so one slow query cannot hold a pooled
  // connection for ever (PostgreSQL only).
  statementTimeoutMs: number;
  // Redis joins the nodes of one server into a cluster (live events, sign-in throttling).
  redisUrl: string | null;
}

const LOG_LEVELS = ['fatal', 'error', 'warn', 'info', 'debug', 'trace', 'silent'];

// Reads the server's settings from the environment. Throws with a readable message on a value
// that cannot be right, so a typo stops the server at start instead of running it wrongly.
//
// NEMBREL_HOST defaults to 127.0.0.1: a server started on someone's laptop should not be
// reachable from the network until its owner decides so (a lab server sets 0.0.0.0).
export function readConfig(env: NodeJS.ProcessEnv = process.env): Config {
  const portText = env.NEMBREL_PORT ?? '8420';
  const port = Number(portText);
  if (!/^\d+$/.test(portText) || port > 65535) throw new Error(`NEMBREL_PORT is not a port number: ${portText}`);

  const registration = env.NEMBREL_REGISTRATION ?? 'open';
  if (registration !== 'open' && registration !== 'closed') {
    throw new Error(`NEMBREL_REGISTRATION must be "open" or "closed", not ${registration}`);
  }
  const logLevel = env.NEMBREL_LOG_LEVEL ?? 'info';
  if (!LOG_LEVELS.includes(logLevel)) throw new Error(`NEMBREL_LOG_LEVEL must be one of ${LOG_LEVELS.join(', ')}`);

  const idleText = env.NEMBREL_TOKEN_IDLE_DAYS ?? '180';
  if (!/^\d{1,5}$/.test(idleText)) throw new Error(`NEMBREL_TOKEN_IDLE_DAYS must be a whole number of days: ${idleText}`);

  const databaseUrl = env.NEMBREL_DATABASE_URL || null;
  if (databaseUrl !== null && !/^postgres(ql)?:\/\//.test(databaseUrl)) {
    throw new Error('NEMBREL_DATABASE_URL must be a postgres:// URL');
  }
  const redisUrl = env.NEMBREL_REDIS_URL || null;
  if (redisUrl !== null && !/^rediss?:\/\//.test(redisUrl)) throw new Error('NEMBREL_REDIS_URL must be a redis:// URL');
  if (redisUrl !== null && databaseUrl === null) {
    // Nodes of one cluster must share their data; separate SQLite files would diverge.
    throw new Error('NEMBREL_REDIS_URL needs NEMBREL_DATABASE_URL: the nodes must share one database');
  }
  const poolText = env.NEMBREL_DATABASE_POOL_SIZE ?? '10';
  if (!/^\d{1,4}$/.test(poolText) || Number(poolText) < 1) {
    throw new Error(`NEMBREL_DATABASE_POOL_SIZE must be a whole number from 1: ${poolText}`);
  }
  const timeoutText = env.NEMBREL_DATABASE_STATEMENT_TIMEOUT_MS ?? '15000';
  if (!/^\d{1,9}$/.test(timeoutText)) {
    throw new Error(`NEMBREL_DATABASE_STATEMENT_TIMEOUT_MS must be a whole number of milliseconds: ${timeoutText}`);
  }

  return {
    port,
    host: env.NEMBREL_HOST || '127.0.0.1',
    dataDir: path.resolve(env.NEMBREL_DATA_DIR || 'nembrel-server-data'),
    registration,
    logLevel,
    trustProxy: readProxies(env.NEMBREL_TRUST_PROXY ?? ''),
    tokenIdleDays: Number(idleText),
    databaseUrl,
    databasePoolSize: Number(poolText),
    statementTimeoutMs: Number(timeoutText),
    redisUrl,
  };
}

// NEMBREL_TRUST_PROXY: the addresses (or CIDR ranges) of the reverse proxies in front of the
// node. Only a request arriving from one of them has its X-Forwarded-For read, and only the
// hop that proxy added, so a client cannot pick its own address by sending the header itself:
// sign-in throttling counts per address. "1" or "true" (trust whatever connects) is refused
// rather than guessed at.
function readProxies(text: string): string[] {
  const entries = text.split(',').map((entry) => entry.trim()).filter((entry) => entry !== '');
  for (const entry of entries) {
    const [address, bits, ...rest] = entry.split('/');
    const family = net.isIP(address ?? '');
    const prefixOk = bits === undefined || (/^\d{1,3}$/.test(bits) && Number(bits) <= (family === 6 ? 128 : 32));
    if (family === 0 || !prefixOk || rest.length > 0) {
      throw new Error(`NEMBREL_TRUST_PROXY must list the proxies' addresses or ranges (for example 127.0.0.1 or 10.0.0.0/8): ${entry}`);
    }
  }
  return entries;
}
