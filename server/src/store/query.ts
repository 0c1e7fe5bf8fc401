import { sql, type Kysely, type RawBuilder, type SelectQueryBuilder } from 'kysely';
import type { Dialect, Schema } from '../db';

export type Q = Kysely<Schema>;

// User names compare without regard to ASCII case, in both engines alike.
export function foldedName(dialect: Dialect, column: string): RawBuilder<string> {
  return dialect === 'sqlite' ? sql<string>`${sql.ref(column)} COLLATE NOCASE` : sql<string>`lower(${sql.ref(column)})`;
}

// Runs `fn` in a transaction, or within the caller's when there is one already.
export function inTransaction<T>(k: Q, fn: (trx: Q) => Promise<T>): Promise<T> {
  return k.isTransaction ? fn(k) : k.transaction().execute(fn);
}

// `column = value` for a user name, ASCII case ignored as the unique index does.
export function nameEquals(dialect: Dialect, column: string, value: string): RawBuilder<boolean> {
  return dialect === 'sqlite'
    ? sql<boolean>`${sql.ref(column)} = ${value}`
    : sql<boolean>`lower(${sql.ref(column)}) = lower(${value})`;
}

// The managers of a line or project, as user ids, read inside a transaction that is about to
// change one of them. On PostgreSQL the rows stay locked until the transaction ends, so two
// managers removing or demoting each other at once run one after the other and the second
// sees the first one's change; the rows are locked in user order, so two such changes never
// wait on each other. SQLite runs one transaction at a time, which gives the same guarantee.
export async function lockManagers<DB, TB extends keyof DB>(
  k: Q,
  dialect: Dialect,
  query: SelectQueryBuilder<DB, TB, { user_id: string }>,
): Promise<string[]> {
  if (!k.isTransaction) throw new Error('the managers are locked only inside a transaction');
  const ordered = query.orderBy(sql.ref('user_id'));
  const rows = await (dialect === 'postgres' ? ordered.forUpdate() : ordered).execute();
  return rows.map((row) => row.user_id);
}
