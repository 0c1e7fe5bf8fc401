import path from 'node:path';

export interface Config {
  port: number;
  host: string;
  dataDir: string;
  registration: 'open' | 'closed';
  logLevel: string;
  trustProxy: boolean;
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
    trustProxy: env.NEMBREL_TRUST_PROXY === '1' || env.NEMBREL_TRUST_PROXY === 'true',
    tokenIdleDays: Number(idleText),
    databaseUrl,
    databasePoolSize: Number(poolText),
    statementTimeoutMs: Number(timeoutText),
    redisUrl,
  };
}
