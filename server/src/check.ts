import fs from 'node:fs';
import path from 'node:path';
import { sql } from 'kysely';
import { connectRedis } from './cluster';
import type { Config } from './config';
import { DATABASE_FILE, openStorage } from './db';

// `--check`: the settings are already read (a bad value has thrown); this reaches the
// database and Redis the way the server would and reports each, without changing anything.
// Returns the report's lines and whether everything is usable.
export async function checkSetup(config: Config): Promise<{ ok: boolean; lines: string[] }> {
  const lines = [`settings: ok (port ${config.port} on ${config.host})`];
  let ok = true;
  const report = async (what: string, probe: () => Promise<string>) => {
    try {
      lines.push(`${what}: ${await probe()}`);
    } catch (err) {
      ok = false;
      lines.push(`${what}: FAILED: ${err instanceof Error ? err.message : String(err)}`);
    }
  };

  await report('data folder', async () => {
    const dir = fs.existsSync(config.dataDir) ? config.dataDir : path.dirname(config.dataDir);
    fs.accessSync(dir, fs.constants.W_OK);
    return `${config.dataDir} is writable`;
  });

  await report('database', async () => {
    if (config.databaseUrl === null) {
      const file = path.join(config.dataDir, DATABASE_FILE);
      if (!fs.existsSync(file)) return `SQLite, ${file} will be created at the first start`;
    }
    // Opening "existing" neither creates nor migrates anything.
    const storage = await openStorage(config, { existing: true }).catch((err: unknown) => {
      if (config.databaseUrl !== null && err instanceof Error && err.message.startsWith('no server database')) {
        return null;
      }
      throw err;
    });
    if (storage === null) return 'PostgreSQL reachable; its tables will be created at the first start';
    try {
      await sql`SELECT 1`.execute(storage.k);
      return storage.dialect === 'sqlite' ? 'SQLite, schema up to date' : 'PostgreSQL, schema up to date';
    } finally {
      await storage.close();
    }
  });

  if (config.redisUrl !== null) {
    await report('redis', async () => {
      const redis = await connectRedis(config.redisUrl!);
      try {
        await redis.ping();
        return 'reachable';
      } finally {
        redis.destroy();
      }
    });
  }
  return { ok, lines };
}
