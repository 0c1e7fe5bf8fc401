import fs from 'node:fs';
import path from 'node:path';
import Database from 'better-sqlite3';
import { migrations, type Migration } from './migrations';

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
