import { randomUUID } from 'node:crypto';
import { afterEach, describe, expect, it } from 'vitest';
import { NOTE_MAX_CHARS } from '../src/schemas';
import { PAGE_MAX_CHARS } from '../src/store/paging';
import { call, registerUser, startTestServer, type TestServer } from './helpers';

let env: TestServer | undefined;
afterEach(async () => {
  await env?.close();
  env = undefined;
});

// Follows x-next-cursor from the first page to the last, as a paging client would.
async function readAll(get: (query: string) => Promise<{ status: number; body: any; headers: Headers }>, limit: number) {
  const items: Array<{ id: string }> = [];
  let query = `?limit=${limit}`;
  for (;;) {
    const page = await get(query);
    expect(page.status).toBe(200);
    expect(page.body.length).toBeLessThanOrEqual(limit);
    items.push(...page.body);
    const next = page.headers.get('x-next-cursor');
    if (!next) return items;
    query = `?limit=${limit}&cursor=${next}`;
  }
}

describe('list size', () => {
  it('keeps the unpaged note list within its budget and pages through every note once', async () => {
    env = await startTestServer();
    const user = await registerUser(env.url);
    const project = await user.api.post('/api/projects', { name: 'Grande' });
    const experiment = await user.api.post(`/api/projects/${project.body.id}/experiments`, { title: 'Molte note' });
    const notesPath = `/api/experiments/${experiment.body.id}/notes`;
    const count = Math.ceil(PAGE_MAX_CHARS / NOTE_MAX_CHARS) + 4;
    for (let i = 0; i < count; i++) {
      const body = `${String(i).padStart(3, '0')}${'n'.repeat(NOTE_MAX_CHARS - 3)}`;
      expect((await user.api.post(notesPath, { body })).status).toBe(201);
    }

    const unpaged = await call(env.url, 'GET', notesPath, { token: user.token });
    expect(unpaged.status).toBe(200);
    expect(JSON.stringify(unpaged.body).length).toBeLessThanOrEqual(PAGE_MAX_CHARS);
    expect(unpaged.body.length).toBeLessThan(count);
    expect(unpaged.body[0].body.slice(0, 3)).toBe(String(count - 1).padStart(3, '0'));
    expect(unpaged.headers.get('x-next-cursor')).toBeTruthy();

    const all = await readAll((query) => call(env!.url, 'GET', notesPath + query, { token: user.token }), 7);
    const order = all.map((n: any) => Number(n.body.slice(0, 3)));
    expect(order).toEqual(Array.from({ length: count }, (_, i) => count - 1 - i));
  });

  it('pages every list the same way and refuses a cursor it did not hand out', async () => {
    env = await startTestServer();
    const user = await registerUser(env.url);
    const line = await user.api.post('/api/research-lines', { name: 'Linea' });
    for (let i = 0; i < 4; i++) await user.api.post('/api/research-lines', { name: `Linea ${i}` });
    const project = await user.api.post('/api/projects', { name: 'P', researchLineId: line.body.id });
    for (let i = 0; i < 4; i++) await user.api.post('/api/projects', { name: `P ${i}` });
    for (let i = 0; i < 5; i++) await user.api.post(`/api/projects/${project.body.id}/experiments`, { title: `E ${i}` });

    const made = (order: string, id: string) => Buffer.from(`${order}|2026-01-01T00:00:00.000+00:00|${id}`).toString('base64url');
    const lists = ['/api/research-lines', '/api/projects', `/api/projects/${project.body.id}/experiments`, `/api/projects/${project.body.id}/activity`];
    for (const path of lists) {
      const get = (query: string) => call(env!.url, 'GET', path + query, { token: user.token });
      const unpaged = (await get('')).body as Array<{ id: string; created_at: string }>;
      expect(unpaged.length, path).toBeGreaterThanOrEqual(5);
      // Paging visits every item once, newest created first, whatever the unpaged order.
      const paged = (await readAll(get, 2)) as Array<{ id: string; created_at: string }>;
      expect(paged.map((x) => x.id).sort(), path).toEqual(unpaged.map((x) => x.id).sort());
      expect(paged.map((x) => x.created_at), path).toEqual(paged.map((x) => x.created_at).sort().reverse());
      // Made up, unknown, or handed out by another list: refused, never an empty page.
      const otherList = (await call(env.url, 'GET', `${lists[(lists.indexOf(path) + 1) % lists.length]}?limit=1`, { token: user.token }))
        .headers.get('x-next-cursor');
      for (const cursor of ['nonvalido', Buffer.from("x' OR 1=1 --").toString('base64url'), made('c', randomUUID()), made('u', randomUUID()), otherList]) {
        expect(await get(`?cursor=${cursor}`), `${path} ${cursor}`).toMatchObject({ status: 400, body: { error: 'Formato non valido per il campo cursor' } });
      }
    }
  });

  it('pages past items changed meanwhile without skipping any', async () => {
    env = await startTestServer();
    const user = await registerUser(env.url);
    const project = await user.api.post('/api/projects', { name: 'P' });
    const experiments: string[] = [];
    for (let i = 0; i < 5; i++) experiments.push((await user.api.post(`/api/projects/${project.body.id}/experiments`, { title: `E ${i}` })).body.id);
    const path = `/api/projects/${project.body.id}/experiments`;
    const first = await user.api.get(`${path}?limit=2`);
    // The oldest, not yet seen, and one already seen both become the most recently changed.
    for (const id of [experiments[0], first.body[0].id]) expect((await user.api.patch(`/api/experiments/${id}`, { status: 'in_corso' })).status).toBe(200);
    const seen: Array<{ id: string }> = [...first.body];
    for (let cursor = first.headers.get('x-next-cursor'); cursor; ) {
      const page = await user.api.get(`${path}?limit=2&cursor=${cursor}`);
      seen.push(...page.body);
      cursor = page.headers.get('x-next-cursor');
    }
    expect(seen.map((e) => e.id)).toEqual([...experiments].reverse());
  });
});

describe('write rate', () => {
  it('refuses writes beyond the per-user rate with 429, leaving reads and other users alone', async () => {
    env = await startTestServer({ writes: { burst: 3, perSecond: 0.001 } });
    const user = await registerUser(env.url);
    const other = await registerUser(env.url);
    for (let i = 0; i < 3; i++) expect((await user.api.post('/api/research-lines', { name: `L${i}` })).status).toBe(201);
    const refused = await user.api.post('/api/research-lines', { name: 'L3' });
    expect(refused.status).toBe(429);
    expect(refused.body.error).toMatch(/^Troppe modifiche in poco tempo: riprova tra \d+ secondi$/);
    expect(Number(refused.headers.get('retry-after'))).toBeGreaterThan(0);
    expect((await user.api.get('/api/research-lines')).body).toHaveLength(3);
    expect((await other.api.post('/api/research-lines', { name: 'Altra' })).status).toBe(201);
  });
});
