import { sql } from 'kysely';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { call, registerUser, startTestServer, testDialect, type TestServer } from './helpers';

let env: TestServer;
let user: Awaited<ReturnType<typeof registerUser>>;
let projectId: string;
let experimentId: string;

beforeAll(async () => {
  env = await startTestServer();
  user = await registerUser(env.url);
  projectId = (await user.api.post('/api/projects', { name: 'Saldo', description: null })).body.id;
  experimentId = (await user.api.post(`/api/projects/${projectId}/experiments`, { title: 'E' })).body.id;
});
afterAll(() => env.close());

// Counts rows of every table the API writes to, to check that a refused request stored nothing.
async function rowCounts(): Promise<Record<string, number>> {
  const db = env.server.store.storage.k;
  const tables = ['users', 'research_lines', 'projects', 'project_members', 'experiments', 'notes', 'activity'];
  const counts: Record<string, number> = {};
  for (const t of tables) {
    const { rows } = await sql<{ n: unknown }>`SELECT count(*) AS n FROM ${sql.table(t)}`.execute(db);
    counts[t] = Number(rows[0]!.n);
  }
  return counts;
}

describe('bad input', () => {
  it('answers each malformed request with a clear error, stores nothing and keeps serving', async () => {
    const before = await rowCounts();
    const notesPath = `/api/experiments/${experimentId}/notes`;
    const cases: Array<{ method: string; path: string; raw?: string; body?: unknown; headers?: Record<string, string>; status: number; error: RegExp }> = [
      { method: 'POST', path: notesPath, raw: '{"body": "senza fine', status: 400, error: /non è JSON valido/ },
      { method: 'POST', path: '/api/projects', raw: '', status: 400, error: /vuoto/ },
      { method: 'POST', path: '/api/projects', raw: 'name=x', headers: { 'content-type': 'application/x-www-form-urlencoded' }, status: 415, error: /application\/json/ },
      { method: 'POST', path: notesPath, raw: JSON.stringify({ body: 'x'.repeat(10 * 1024 * 1024) }), status: 413, error: /troppo grande/ },
      { method: 'POST', path: notesPath, body: { body: 'x'.repeat(100_001) }, status: 400, error: /al massimo 100000 caratteri/ },
      { method: 'POST', path: notesPath, body: { body: ['lista'] }, status: 400, error: /body deve essere un testo/ },
      { method: 'POST', path: notesPath, body: 'solo testo', status: 400, error: /oggetto JSON/ },
      { method: 'POST', path: '/api/projects', body: { name: { $gt: '' } }, status: 400, error: /name deve essere un testo/ },
      { method: 'POST', path: '/api/projects', body: { name: true }, status: 400, error: /name deve essere un testo/ },
      { method: 'POST', path: '/api/research-lines', body: { name: 'L', description: 5 }, status: 400, error: /description deve essere un testo o null/ },
      { method: 'GET', path: `/api/projects/${projectId}/../../etc/passwd`, status: 404, error: /Risorsa non trovata/ },
      { method: 'GET', path: `/api/projects/a%2Fb/experiments`, status: 404, error: /Progetto non trovato/ },
      { method: 'GET', path: `/api/projects/${encodeURIComponent("1' OR '1'='1")}/experiments`, status: 404, error: /Progetto non trovato/ },
      { method: 'GET', path: `/api/projects/${projectId.toUpperCase()}/experiments`, status: 404, error: /Progetto non trovato/ },
      { method: 'GET', path: `/api/projects/${'a'.repeat(5000)}/experiments`, status: 414, error: /troppo lung/ },
      { method: 'POST', path: `/api/experiments/00000000-0000-4000-8000-000000000000/notes`, body: { body: 'x' }, status: 404, error: /Esperimento non trovato/ },
      { method: 'DELETE', path: `/api/projects/${projectId}`, body: {}, status: 404, error: /Risorsa non trovata/ },
    ];
    for (const c of cases) {
      const reply = await call(env.url, c.method, c.path, { token: user.token, body: c.body, raw: c.raw, headers: c.headers });
      const label = `${c.method} ${c.path.slice(0, 80)}`;
      expect(reply.status, label).toBe(c.status);
      expect(reply.body, label).toEqual({ error: expect.stringMatching(c.error) });
    }
    expect(await rowCounts()).toEqual(before);
    expect((await call(env.url, 'GET', '/health')).status).toBe(200);
  });

  it('stores texts exactly as given, SQL-looking or empty', async () => {
    // The desktop application uploads its local records unchanged, empty names included.
    const empty = await user.api.post(`/api/projects/${projectId}/experiments`, { title: '', hypothesis: '' });
    expect(empty).toMatchObject({ status: 201, body: { title: '', hypothesis: '' } });
    expect(await user.api.post(`/api/experiments/${empty.body.id}/notes`, { body: '  ' })).toMatchObject({ status: 201, body: { body: '  ' } });

    const name = "Robert'); DROP TABLE projects;--";
    // PostgreSQL text cannot hold U+0000: there it is refused, clearly and before storing.
    const description = testDialect() === 'sqlite' ? '%_\\ \u0000 ☃' : '%_\\ ☃';
    if (testDialect() === 'postgres') {
      expect(await user.api.post('/api/projects', { name, description: 'a\u0000' })).toMatchObject({
        status: 400,
        body: { error: 'Il testo non può contenere il carattere nullo (U+0000)' },
      });
    }
    const created = await user.api.post('/api/projects', { name, description });
    expect(created.status).toBe(201);
    const listed = (await user.api.get('/api/projects')).body.find((p: { id: string }) => p.id === created.body.id);
    expect(listed).toMatchObject({ name, description });
  });

  it('accepts a GET that carries a JSON content type and no body, as the desktop client sends it', async () => {
    const reply = await call(env.url, 'GET', `/api/projects/${projectId}/experiments`, { token: user.token });
    expect(reply.status).toBe(200);
  });

  it('hides the details of an internal failure', async () => {
    // Break the store under the running server: the next query fails inside SQLite.
    await sql`ALTER TABLE activity RENAME TO activity_gone`.execute(env.server.store.storage.k);
    try {
      const reply = await user.api.get(`/api/projects/${projectId}/activity`);
      expect(reply.status).toBe(500);
      expect(reply.body).toEqual({ error: 'Errore interno del server' });
    } finally {
      await sql`ALTER TABLE activity_gone RENAME TO activity`.execute(env.server.store.storage.k);
    }
    expect((await call(env.url, 'GET', '/health')).status).toBe(200);
  });
});
