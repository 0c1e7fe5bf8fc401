import fs from 'node:fs';
import path from 'node:path';
import pg from 'pg';
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import { startServer, type RunningServer } from '../src/server';
import { client, registerUser, tempDir, testConfig } from './helpers';
import { databaseFor, startPostgres, type Postgres } from './services';

// Two managers who remove or demote each other at the same moment on PostgreSQL, where
// requests run side by side. The test holds the managers' rows locked until both requests
// wait on them, so both have read the state before either writes: the way a real race goes,
// every time. Exactly one change may win; a line or project never loses its last manager.
let postgres: Postgres | null = null;
let root: string;
let server: RunningServer;
// One session holds the lock, another watches who waits (a transaction sees one snapshot of
// the activity view, so the holder could not).
let db: pg.Client;
let watcher: pg.Client;

beforeAll(async () => {
  const shared = inject('postgresUrl');
  if (!shared) postgres = await startPostgres();
  root = tempDir();
  const url = databaseFor(shared ?? postgres!.url, `${root}/race`);
  server = await startServer(testConfig(path.join(root, 'data'), { NEMBREL_DATABASE_URL: url }));
  db = new pg.Client({ connectionString: url });
  await db.connect();
  watcher = new pg.Client({ connectionString: url });
  await watcher.connect();
}, 60_000);

afterAll(async () => {
  await db?.end();
  await watcher?.end();
  await server?.close();
  postgres?.stop();
  fs.rmSync(root, { recursive: true, force: true });
}, 30_000);

// Sessions of this database waiting for a row lock: the racing requests, once they got there.
async function waitingForLocks(): Promise<number> {
  const { rows } = await watcher.query<{ n: string }>(
    "SELECT count(*) AS n FROM pg_stat_activity WHERE datname = current_database() AND wait_event_type = 'Lock'",
  );
  return Number(rows[0]!.n);
}

const cases = [
  { scope: 'research-lines', table: 'research_line_members', key: 'research_line_id', action: 'delete' },
  { scope: 'research-lines', table: 'research_line_members', key: 'research_line_id', action: 'demote' },
  { scope: 'projects', table: 'project_members', key: 'project_id', action: 'delete' },
  { scope: 'projects', table: 'project_members', key: 'project_id', action: 'demote' },
] as const;

describe('two managers acting on each other at once', () => {
  it.each(cases)('$scope, $action: one wins, the other is refused, a manager remains', async ({ scope, table, key, action }) => {
    const a = await registerUser(server.url);
    const b = await registerUser(server.url);
    const created = await a.api.post(`/api/${scope}`, { name: 'Gruppo' });
    const id = created.body.id as string;
    expect((await a.api.post(`/api/${scope}/${id}/members`, { username: b.username, role: 'responsabile' })).status).toBe(201);

    const act = (actor: typeof a, targetId: string) => {
      const target = `/api/${scope}/${id}/members/${targetId}`;
      return action === 'delete' ? actor.api.delete(target) : actor.api.patch(target, { role: 'ricercatore' });
    };
    await db.query('BEGIN');
    await db.query(`SELECT 1 FROM ${table} WHERE ${key} = $1 FOR UPDATE`, [id]);
    const racing = Promise.all([act(a, b.id), act(b, a.id)]);
    for (let n = await waitingForLocks(); n < 2; n = await waitingForLocks()) await new Promise((r) => setImmediate(r));
    await db.query('COMMIT');
    const replies = await racing;

    expect(replies.map((r) => r.status).sort()).toEqual([200, 409]);
    expect(replies.find((r) => r.status === 409)!.body).toEqual({ error: 'Deve restare almeno un responsabile' });
    const winner = replies[0]!.status === 200 ? a : b;
    const members = await client(server.url, winner.token).get(`/api/${scope}/${id}/members`);
    expect(members.body.filter((m: { role: string }) => m.role === 'responsabile').map((m: { id: string }) => m.id)).toEqual([winner.id]);
  });
});
