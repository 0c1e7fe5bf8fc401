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

  return {
    port,
    host: env.NEMBREL_HOST || '127.0.0.1',
    dataDir: path.resolve(env.NEMBREL_DATA_DIR || 'nembrel-server-data'),
    registration,
    logLevel,
    trustProxy: env.NEMBREL_TRUST_PROXY === '1' || env.NEMBREL_TRUST_PROXY === 'true',
    tokenIdleDays: Number(idleText),
  };
}
