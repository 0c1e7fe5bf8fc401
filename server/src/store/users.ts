import type { Db } from '../db';
import { newId } from '../ids';
import { now, timestamp } from '../time';
import type { User } from './types';

interface UserRow {
  id: string;
  username: string;
  display_name: string | null;
  is_admin: number;
}

export interface Credentials extends User {
  password_hash: string;
}

const toUser = (row: UserRow): User => ({
  id: row.id,
  username: row.username,
  display_name: row.display_name,
  is_admin: row.is_admin === 1,
});

// Users and their access tokens. Only hashes of passwords and tokens are stored.
// `tokenIdleMs`: a token unused for longer is refused and deleted (0: tokens never lapse).
export function createUserStore(db: Db, tokenIdleMs = 0) {
  const byUsername = db.prepare<[string], UserRow & { password_hash: string }>(
    'SELECT id, username, display_name, is_admin, password_hash FROM users WHERE username = ?',
  );
  const insert = db.prepare(
    `INSERT INTO users (id, username, display_name, password_hash, is_admin, created_at, updated_at)
     VALUES (@id, @username, @display_name, @password_hash, @is_admin, @now, @now)`,
  );
  const anyAdmin = db.prepare('SELECT 1 FROM users WHERE is_admin = 1 LIMIT 1').pluck();
  const insertToken = db.prepare(
    'INSERT INTO access_tokens (token_hash, user_id, created_at, last_used_at) VALUES (?, ?, ?, ?)',
  );
  const byToken = db.prepare<[string], UserRow & { last_used_at: string }>(
    `SELECT u.id, u.username, u.display_name, u.is_admin, t.last_used_at
       FROM access_tokens t JOIN users u ON u.id = t.user_id
      WHERE t.token_hash = ?`,
  );
  const touchToken = db.prepare('UPDATE access_tokens SET last_used_at = ? WHERE token_hash = ?');
  const tokenExists = db.prepare<[string], number>('SELECT 1 FROM access_tokens WHERE token_hash = ?').pluck();
  const deleteToken = db.prepare('DELETE FROM access_tokens WHERE token_hash = ?');
  const deleteIdleTokens = db.prepare('DELETE FROM access_tokens WHERE last_used_at < ?');
  const setPassword = db.prepare('UPDATE users SET password_hash = ?, updated_at = ? WHERE id = ?');
  const tokensOf = db.prepare<[string], string>('SELECT token_hash FROM access_tokens WHERE user_id = ?').pluck();
  const deleteOtherTokens = db.prepare('DELETE FROM access_tokens WHERE user_id = ? AND token_hash <> ?');

  return {
    findCredentials(username: string): Credentials | undefined {
      const row = byUsername.get(username);
      return row && { ...toUser(row), password_hash: row.password_hash };
    },

    // Inserts a user; throws SQLITE_CONSTRAINT_UNIQUE when the name is taken (callers map
    // that to 409, which also covers two registrations racing for the same name).
    create(input: { username: string; displayName: string | null; passwordHash: string; isAdmin?: boolean }): User {
      const user: User = {
        id: newId(),
        username: input.username,
        display_name: input.displayName,
        is_admin: input.isAdmin ?? false,
      };
      insert.run({
        id: user.id,
        username: user.username,
        display_name: user.display_name,
        password_hash: input.passwordHash,
        is_admin: user.is_admin ? 1 : 0,
        now: now(),
      });
      return user;
    },

    hasAdmin(): boolean {
      return anyAdmin.get() !== undefined;
    },

    storeToken(userId: string, tokenHash: string): void {
      const time = now();
      insertToken.run(tokenHash, userId, time, time);
    },

    // The user a token belongs to. `last_used_at` is refreshed at most once a minute so that a
    // busy client does not turn every read into a write.
    userForToken(tokenHash: string): User | undefined {
      const row = byToken.get(tokenHash);
      if (!row) return undefined;
      const time = now();
      const idle = Date.parse(time) - Date.parse(row.last_used_at);
      if (tokenIdleMs > 0 && idle > tokenIdleMs) {
        deleteToken.run(tokenHash);
        return undefined;
      }
      if (idle > 60_000) touchToken.run(time, tokenHash);
      return toUser(row);
    },

    // Removes tokens that have lapsed, so the table does not grow with every forgotten device.
    purgeIdleTokens(): number {
      if (tokenIdleMs <= 0) return 0;
      const cutoff = timestamp(new Date(Date.now() - tokenIdleMs));
      return deleteIdleTokens.run(cutoff).changes;
    },

    // Sets a new password and signs out every other device of the user. Returns the hashes
    // of the tokens it revoked, so their live connections can be closed too.
    changePassword(userId: string, passwordHash: string, keepTokenHash: string): string[] {
      return db.transaction(() => {
        const revoked = tokensOf.all(userId).filter((hash) => hash !== keepTokenHash);
        setPassword.run(passwordHash, now(), userId);
        deleteOtherTokens.run(userId, keepTokenHash);
        return revoked;
      })();
    },

    tokenExists(tokenHash: string): boolean {
      return tokenExists.get(tokenHash) !== undefined;
    },

    revokeToken(tokenHash: string): void {
      deleteToken.run(tokenHash);
    },
  };
}

export type UserStore = ReturnType<typeof createUserStore>;
