import fs from 'node:fs';
import path from 'node:path';
import { afterAll, beforeAll, expect, inject, it } from 'vitest';
import { createThrottles } from '../src/app';
import { readConfig } from '../src/config';
import { CREDENTIALS_FILE } from '../src/credentials';
import { startServer, type RunningServer } from '../src/server';
import { call, client, tempDir, type Client } from './helpers';
import { databaseFor, startPostgres, type Postgres } from './services';

// The same requests against a SQLite server and a PostgreSQL server give the same answers, text
// for text: field order, timestamps, ordering of lists (also of texts that sort differently by
// locale or case), nulls. Only what must differ (ids, the moment of each write, tokens) is
// replaced by stand-ins.
let postgres: Postgres | null = null;
let root: string;
const servers: RunningServer[] = [];
const dataDirs = ['sqlite', 'postgres'];

beforeAll(async () => {
  const shared = inject('postgresUrl');
  if (!shared) postgres = await startPostgres();
  root = tempDir();
  const base = { NEMBREL_PORT: '0', NEMBREL_HOST: '127.0.0.1' };
  servers.push(await startServer(readConfig({ ...base, NEMBREL_DATA_DIR: path.join(root, 'sqlite') }), { throttles: createThrottles() }));
  servers.push(
    await startServer(
      readConfig({
        ...base,
        NEMBREL_DATA_DIR: path.join(root, 'postgres'),
        NEMBREL_DATABASE_URL: databaseFor(shared ?? postgres!.url, `${root}/postgres`),
      }),
      { throttles: createThrottles() },
    ),
  );
}, 60_000);

afterAll(async () => {
  for (const server of servers) await server.close();
  postgres?.stop();
  fs.rmSync(root, { recursive: true, force: true });
}, 30_000);

const pause = () => new Promise((resolve) => setTimeout(resolve, 5));

// One lab's work, written and read back; every answer is kept.
async function script(url: string, dataDir: string): Promise<unknown[]> {
  const creds = JSON.parse(fs.readFileSync(path.join(dataDir, CREDENTIALS_FILE), 'utf8'));
  const admin = client(url, (await call<{ token: string }>(url, 'POST', '/auth/login', { body: creds })).body.token);
  const answers: unknown[] = [];
  const keep = async <T>(reply: Promise<{ status: number; body: T }>): Promise<T> => {
    const { status, body } = await reply;
    answers.push({ status, body });
    await pause();
    return body;
  };
  const giulia = await keep(call<{ token: string }>(url, 'POST', '/auth/register', { body: { username: 'G.Verdi', password: 'password-di-giulia', displayName: 'Giulia Verdì' } }));
  const colleague: Client = client(url, giulia.token);
  const line = await keep(admin.post<{ id: string }>('/api/research-lines', { name: 'Ecologia', description: null }));
  const project = await keep(admin.post<{ id: string }>('/api/projects', { name: 'Suoli', description: 'Carbonio «organico»', researchLineId: line.id }));
  await keep(admin.post(`/api/projects/${project.id}/members`, { username: 'g.verdi', role: 'ricercatore' }));
  const experiments: Array<{ id: string }> = [];
  for (const title of ['zeta', 'Zeta', 'Ärger', 'alpha', 'Alpha', 'éclair', '10 gradi', '9 gradi'])
    experiments.push(await keep(admin.post<{ id: string }>(`/api/projects/${project.id}/experiments`, { title, hypothesis: title.length > 5 ? `Ipotesi ${title}` : undefined })));
  await keep(colleague.patch(`/api/experiments/${experiments[2]!.id}`, { status: 'in_corso', plannedDate: '2026-03-01' }));
  await keep(colleague.patch(`/api/experiments/${experiments[3]!.id}`, { hypothesis: null }));
  for (const [i, body] of ['prima misura', 'Seconda\nriga', 'ü e ß', ''].entries()) await keep(colleague.post(`/api/experiments/${experiments[i % 2]!.id}/notes`, { body }));
  await keep(admin.get('/api/projects'));
  await keep(admin.get(`/api/projects/${project.id}`));
  await keep(admin.get(`/api/projects/${project.id}/experiments`));
  await keep(admin.get(`/api/projects/${project.id}/experiments?limit=3`));
  await keep(admin.get(`/api/experiments/${experiments[0]!.id}/notes`));
  await keep(admin.get(`/api/projects/${project.id}/activity`));
  await keep(admin.get(`/api/projects/${project.id}/members`));
  await keep(admin.get('/api/research-lines'));
  await keep(admin.get(`/api/research-lines/${line.id}/members`));
  await keep(colleague.get('/api/me'));
  return answers;
}

const UUID = /[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}/g;
const TIMESTAMP = /\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}\+00:00/g;
const TOKEN = /"token": ?"[^"]+"/g;

// Ids become stand-ins numbered by first appearance, so equal answers stay equal and any
// difference in shape, order or text shows; write times (whose format the pattern checks) and
// tokens become one stand-in each, as two writes may or may not fall in the same millisecond.
function standIns(text: string): string {
  const names = new Map<string, string>();
  const name = (kind: string) => (value: string) => {
    if (!names.has(value)) names.set(value, `<${kind}${names.size}>`);
    return names.get(value)!;
  };
  return text.replace(TOKEN, '"token": "<token>"').replace(UUID, name('id')).replace(TIMESTAMP, '<time>');
}

it('answers the same, text for text, on SQLite and PostgreSQL', async () => {
  const sqlite = await script(servers[0]!.url, path.join(root, dataDirs[0]!));
  const pg = await script(servers[1]!.url, path.join(root, dataDirs[1]!));
  expect(standIns(JSON.stringify(pg, null, 1))).toBe(standIns(JSON.stringify(sqlite, null, 1)));
  // The stand-ins hide nothing that should have been there: every answer is a success.
  expect(sqlite.map((a) => (a as { status: number }).status).every((s) => s < 300)).toBe(true);
}, 60_000);
