import fs from 'node:fs';
import path from 'node:path';
import { hashPassword, MIN_PASSWORD_LENGTH } from './auth/passwords';
import type { Config } from './config';
import { openDatabase, openStorage } from './db';
import { createUserStore } from './store/users';

// Operator commands, run next to a live server on the same data folder: SQLite in WAL mode
// lets this second connection read and write while the server keeps serving (PostgreSQL
// does so anyway).

// Writes a consistent copy of the database to `target` (SQLite's online backup), suitable
// for restoring by putting it in an empty data folder under the usual file name.
export async function backupDatabase(config: Config, target: string): Promise<string> {
  if (config.databaseUrl !== null) throw new Error('backup copies the SQLite database; back up PostgreSQL with pg_dump');
  const destination = path.resolve(target);
  if (fs.existsSync(destination)) throw new Error(`${destination} already exists; choose a new file`);
  const db = openDatabase(config.dataDir, { existing: true });
  try {
    await db.backup(destination);
    return destination;
  } finally {
    db.close();
  }
}

// Sets a user's password (for example an administrator who lost theirs) and signs out all
// their devices. The password comes from the caller, never from this program's output, so
// it appears in no terminal log.
export async function resetPassword(config: Config, username: string, password: string): Promise<void> {
  if (password.length < MIN_PASSWORD_LENGTH) {
    throw new Error(`the new password must have at least ${MIN_PASSWORD_LENGTH} characters`);
  }
  const storage = await openStorage(config, { existing: true });
  try {
    const users = createUserStore(storage.k, storage.dialect);
    const user = await users.findCredentials(username);
    if (!user) throw new Error(`no user named ${username}`);
    await users.changePassword(user.id, await hashPassword(password), '');
  } finally {
    await storage.close();
  }
}
