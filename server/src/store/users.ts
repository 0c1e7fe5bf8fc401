import type { Dialect } from '../db';
import { newId } from '../ids';
import { now, timestamp } from '../time';
import { inTransaction, nameEquals, type Q } from './query';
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

const USER_COLUMNS = ['u.id', 'u.username', 'u.display_name', 'u.is_admin'] as const;

// Users and their access tokens. Only hashes of passwords and tokens are stored. Tokens live
// in the database, so every node of a cluster accepts a token any node issued.
// `tokenIdleMs`: a token unused for longer is refused and deleted (0: tokens never lapse).
export function createUserStore(k: Q, dialect: Dialect, tokenIdleMs = 0) {
  const deleteToken = async (tokenHash: string) => {
    await k.deleteFrom('access_tokens').where('token_hash', '=', tokenHash).execute();
  };

  return {
    async findCredentials(username: string): Promise<Credentials | undefined> {
      const row = await k
        .selectFrom('users as u')
        .select([...USER_COLUMNS, 'u.password_hash'])
        .where(nameEquals(dialect, 'u.username', username))
        .executeTakeFirst();
      return row && { ...toUser(row), password_hash: row.password_hash };
    },

    // Inserts a user; throws a unique violation when the name is taken (callers map that to
    // 409, which also covers two registrations racing for the same name).
    async create(input: { username: string; displayName: string | null; passwordHash: string; isAdmin?: boolean }): Promise<User> {
      const user: User = {
        id: newId(),
        username: input.username,
        display_name: input.displayName,
        is_admin: input.isAdmin ?? false,
      };
      const time = now();
      await k
        .insertInto('users')
        .values({
          id: user.id,
          username: user.username,
          display_name: user.display_name,
          password_hash: input.passwordHash,
          is_admin: user.is_admin ? 1 : 0,
          created_at: time,
          updated_at: time,
        })
        .execute();
      return user;
    },

    async hasAdmin(): Promise<boolean> {
      const row = await k.selectFrom('users').select('id').where('is_admin', '=', 1).limit(1).executeTakeFirst();
      return row !== undefined;
    },

    async storeToken(userId: string, tokenHash: string): Promise<void> {
      const time = now();
      await k.insertInto('access_tokens').values({ token_hash: tokenHash, user_id: userId, created_at: time, last_used_at: time }).execute();
    },

    // The user a token belongs to. `last_used_at` is refreshed at most once a minute so that a
    // busy client does not turn every read into a write.
    async userForToken(tokenHash: string): Promise<User | undefined> {
      const row = await k
        .selectFrom('access_tokens as t')
        .innerJoin('users as u', 'u.id', 't.user_id')
        .select([...USER_COLUMNS, 't.last_used_at'])
        .where('t.token_hash', '=', tokenHash)
        .executeTakeFirst();
      if (!row) return undefined;
      const time = now();
      const idle = Date.parse(time) - Date.parse(row.last_used_at);
      if (tokenIdleMs > 0 && idle > tokenIdleMs) {
        await deleteToken(tokenHash);
        return undefined;
      }
      if (idle > 60_000) {
        await k.updateTable('access_tokens').set({ last_used_at: time }).where('token_hash', '=', tokenHash).execute();
      }
      return toUser(row);
    },

    // Removes tokens that have lapsed, so the table does not grow with every forgotten device.
    async purgeIdleTokens(): Promise<number> {
      if (tokenIdleMs <= 0) return 0;
      const cutoff = timestamp(new Date(Date.now() - tokenIdleMs));
      const result = await k.deleteFrom('access_tokens').where('last_used_at', '<', cutoff).executeTakeFirst();
      return Number(result.numDeletedRows);
    },

    // Sets a new password and signs out every other device of the user. Returns the hashes
    // of the tokens it revoked, so their live connections can be closed too.
    changePassword(userId: string, passwordHash: string, keepTokenHash: string): Promise<string[]> {
      return inTransaction(k, async (trx) => {
        const tokens = await trx.selectFrom('access_tokens').select('token_hash').where('user_id', '=', userId).execute();
        const revoked = tokens.map((t) => t.token_hash).filter((hash) => hash !== keepTokenHash);
        await trx.updateTable('users').set({ password_hash: passwordHash, updated_at: now() }).where('id', '=', userId).execute();
        await trx
          .deleteFrom('access_tokens')
          .where('user_id', '=', userId)
          .where('token_hash', '<>', keepTokenHash)
          .execute();
        return revoked;
      });
    },

    // Which of these token hashes still exist.
    async existingTokens(tokenHashes: readonly string[]): Promise<Set<string>> {
      const found = new Set<string>();
      for (let i = 0; i < tokenHashes.length; i += 500) {
        const chunk = tokenHashes.slice(i, i + 500);
        const rows = await k.selectFrom('access_tokens').select('token_hash').where('token_hash', 'in', chunk).execute();
        for (const row of rows) found.add(row.token_hash);
      }
      return found;
    },

    async tokenExists(tokenHash: string): Promise<boolean> {
      const row = await k.selectFrom('access_tokens').select('token_hash').where('token_hash', '=', tokenHash).executeTakeFirst();
      return row !== undefined;
    },

    revokeToken: deleteToken,
  };
}

export type UserStore = ReturnType<typeof createUserStore>;
