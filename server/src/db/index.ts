import fs from 'node:fs';
import path from 'node:path';
import Database from 'better-sqlite3';
import { Kysely, PostgresDialect, SqliteDialect, sql } from 'kysely';
import pg from 'pg';
import Cursor from 'pg-cursor';
import { migrations, postgresMigrations, type Migration } from './migrations';
import type { Schema } from './schema';

export type { Schema } from './schema';

export type Db = Database.Database;

export const DATABASE_FILE = 'nembrel-server.sqlite';

// Opens (creating if needed) the server's database in `dataDir` and brings its schema up to
// date. Throws when the file was written by a newer server: running old code on a newer
// schema could lose data, so the operator must upgrade instead.
//
// `existing`: for the operator commands, which must not create a data folder where the
// operator mistyped one, nor migrate a database that a server of another version is
// serving; the schema must be exactly the one this program knows.
export function openDatabase(dataDir: string, options: { existing?: boolean } = {}): Db {
  const file = path.join(dataDir, DATABASE_FILE);
  if (!options.existing) fs.mkdirSync(dataDir, { recursive: true, mode: 0o700 });
  else if (!fs.existsSync(file)) throw new Error(`no server database at ${file}; check NEMBREL_DATA_DIR`);
  const db = new Database(file, { fileMustExist: options.existing ?? false });
  try {
    db.pragma('journal_mode = WAL');
    // NORMAL is durable across application crashes in WAL mode; only a power loss can
    // drop the last few commits, a fair trade for a server that writes on every note.
    db.pragma('synchronous = NORMAL');
    db.pragma('foreign_keys = ON');
    db.pragma('busy_timeout = 5000');
    if (options.existing) requireVersion(db, migrations.length);
    else migrate(db, migrations);
    return db;
  } catch (err) {
    db.close();
    throw err;
  }
}

export function migrate(db: Db, list: readonly Migration[]): void {
  const current = db.pragma('user_version', { simple: true }) as number;
  if (current > list.length) {
    throw new Error(
      `database schema version ${current} is newer than this server supports (${list.length}); upgrade the server`,
    );
  }
  for (let version = current; version < list.length; version++) {
    const step = list[version]!;
    db.transaction(() => {
      db.exec(step.sql);
      // user_version cannot take a bound parameter; the value is our own loop counter.
      db.pragma(`user_version = ${version + 1}`);
    })();
  }
}

function requireVersion(db: Db, expected: number): void {
  const current = db.pragma('user_version', { simple: true }) as number;
  if (current !== expected) {
    throw new Error(
      `database schema version ${current} differs from this program's (${expected}); use the server version that wrote it`,
    );
  }
}

export type Dialect = 'sqlite' | 'postgres';

// The store's connection to its database, whichever engine holds it. Every query goes
// through `k`, the typed query builder; `dialect` is for the few statements the two engines
// spell differently.
export interface Storage {
  k: Kysely<Schema>;
  dialect: Dialect;
  // The SQLite handle, for what only SQLite has (online backup, planner statistics).
  sqlite: Db | null;
  close(): Promise<void>;
}

export interface StorageSettings {
  dataDir: string;
  databaseUrl: string | null;
  databasePoolSize?: number;
  statementTimeoutMs?: number;
}

// Opens the configured database and brings its schema up to date: PostgreSQL when a URL is
// set, otherwise the SQLite file in the data folder.
export async function openStorage(settings: StorageSettings, options: { existing?: boolean } = {}): Promise<Storage> {
  if (settings.databaseUrl === null) {
    const db = openDatabase(settings.dataDir, options);
    const k = new Kysely<Schema>({ dialect: new SqliteDialect({ database: db }) });
    return {
      k,
      dialect: 'sqlite',
      sqlite: db,
      close: async () => {
        // Lets SQLite refresh its query planner statistics, as it recommends before closing.
        db.pragma('optimize');
        await k.destroy();
      },
    };
  }
  // The data folder still holds the administrator's first credentials.
  if (!options.existing) fs.mkdirSync(settings.dataDir, { recursive: true, mode: 0o700 });
  const pool = new pg.Pool({
    connectionString: settings.databaseUrl,
    max: settings.databasePoolSize ?? 10,
    statement_timeout: settings.statementTimeoutMs ?? 15000,
    connectionTimeoutMillis: 10_000,
  });
  // An idle connection that the database closed must not take the process down.
  pool.on('error', () => undefined);
  const k = new Kysely<Schema>({ dialect: new PostgresDialect({ pool, cursor: Cursor }) });
  try {
    if (options.existing) await requirePostgresVersion(k, postgresMigrations.length, settings.databaseUrl);
    else await migratePostgres(k, postgresMigrations);
  } catch (err) {
    await k.destroy();
    throw err;
  }
  return { k, dialect: 'postgres', sqlite: null, close: () => k.destroy() };
}

// Several nodes may start at once on an empty database: an advisory lock lets one of them
// migrate while the others wait and then find the work done.
const MIGRATION_LOCK = 7_315_420;

export async function migratePostgres(k: Kysely<Schema>, list: readonly Migration[]): Promise<void> {
  await k.transaction().execute(async (trx) => {
    await sql`SELECT pg_advisory_xact_lock(${MIGRATION_LOCK})`.execute(trx);
    await sql`CREATE TABLE IF NOT EXISTS nembrel_schema (version INTEGER NOT NULL)`.execute(trx);
    const rows = await sql<{ version: number }>`SELECT version FROM nembrel_schema`.execute(trx);
    if (rows.rows.length === 0) await sql`INSERT INTO nembrel_schema (version) VALUES (0)`.execute(trx);
    const current = rows.rows[0]?.version ?? 0;
    if (current > list.length) {
      throw new Error(
        `database schema version ${current} is newer than this server supports (${list.length}); upgrade the server`,
      );
    }
    for (let version = current; version < list.length; version++) {
      await sql.raw(list[version]!.sql).execute(trx);
      await sql`UPDATE nembrel_schema SET version = ${version + 1}`.execute(trx);
    }
  });
}

async function requirePostgresVersion(k: Kysely<Schema>, expected: number, url: string): Promise<void> {
  const rows = await sql<{ version: number }>`SELECT version FROM nembrel_schema`.execute(k).catch(() => ({ rows: [] }));
  const current = rows.rows[0]?.version ?? 0;
  if (current === 0) {
    const where = new URL(url);
    throw new Error(`no server database at ${where.host}${where.pathname}; check NEMBREL_DATABASE_URL`);
  }
  if (current !== expected) {
    throw new Error(
      `database schema version ${current} differs from this program's (${expected}); use the server version that wrote it`,
    );
  }
}
