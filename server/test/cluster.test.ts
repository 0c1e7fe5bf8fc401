import fs from 'node:fs';
import path from 'node:path';
import type { Socket } from 'socket.io-client';
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import { startServer, type RunningServer } from '../src/server';
import { call, client, connectSocket, emitWithAck, nextEvent, registerUser, tempDir, testConfig } from './helpers';
import { databaseFor, startPostgres, startRedis, type Postgres, type Redis } from './services';

// Two nodes of one server, sharing a PostgreSQL database and a Redis: whatever a client does
// through one node must hold on the other.
let postgres: Postgres | null = null;
let redis: Redis;
let root: string;
let nodes: RunningServer[] = [];
const sockets: Socket[] = [];

beforeAll(async () => {
  const shared = inject('postgresUrl');
  if (!shared) postgres = await startPostgres();
  redis = await startRedis();
  root = tempDir();
  const env = {
    NEMBREL_DATABASE_URL: databaseFor(shared ?? postgres!.url, `${root}/cluster`),
    NEMBREL_REDIS_URL: redis.url,
  };
  // One after the other, as an operator would start them; the first creates the administrator.
  // A small write allowance with almost no refill, so the shared count shows within one test.
  const writes = { burst: 10, perSecond: 0.001 };
  for (const name of ['a', 'b']) nodes.push(await startServer(testConfig(path.join(root, name), env), { writes }));
}, 60_000);

afterAll(async () => {
  for (const socket of sockets) socket.close();
  for (const node of nodes) await node.close();
  nodes = [];
  await redis?.stop();
  postgres?.stop();
  fs.rmSync(root, { recursive: true, force: true });
}, 30_000);

describe('two nodes', () => {
  it('accepts on one node a token issued by the other, and delivers events raised on either', async () => {
    const [a, b] = nodes as [RunningServer, RunningServer];
    expect(a.createdAdministrator).toBe(true);
    expect(b.createdAdministrator).toBe(false);
    const user = await registerUser(a.url);
    const onB = client(b.url, user.token);
    expect((await onB.get('/api/me')).body).toMatchObject({ id: user.id });

    const project = (await onB.post('/api/projects', { name: 'Condiviso', description: null })).body;
    const experiment = (await user.api.post(`/api/projects/${project.id}/experiments`, { title: 'E' })).body;
    const socket = await connectSocket(b.url, user.token);
    sockets.push(socket);
    expect(await emitWithAck(socket, 'project:join', project.id)).toEqual({ ok: true });

    const arrived = nextEvent(socket, 'note:created');
    const note = await user.api.post(`/api/experiments/${experiment.id}/notes`, { body: 'da A' });
    expect(note.status).toBe(201);
    expect(await arrived).toEqual(note.body);

    // The lists a client reloads after the event show the change on the other node at once.
    const listed = await onB.get(`/api/experiments/${experiment.id}/notes`);
    expect(listed.body.map((n: { id: string }) => n.id)).toEqual([note.body.id]);
    const second = await onB.post(`/api/projects/${project.id}/experiments`, { title: 'F' });
    expect((await user.api.get(`/api/projects/${project.id}/experiments`)).body[0]).toEqual(second.body);

    // Signing out on one node closes the live connection held by the other.
    const closed = new Promise<string>((resolve) => socket.once('disconnect', resolve));
    expect((await call(a.url, 'POST', '/auth/logout', { token: user.token })).status).toBe(200);
    expect(await closed).toBe('io server disconnect');
    expect((await onB.get('/api/me')).status).toBe(401);
  });

  it('counts failed sign-ins on both nodes against one limit', async () => {
    const user = await registerUser(nodes[0]!.url);
    const login = (i: number, password: string) =>
      call(nodes[i % 2]!.url, 'POST', '/auth/login', { body: { username: user.username, password } });
    // Five failures are free and the sixth starts a lock: spread over two nodes, each saw three.
    for (let i = 0; i < 6; i++) expect((await login(i, 'sbagliata')).status).toBe(401);
    const locked = await login(6, user.password);
    expect(locked.status).toBe(429);
    expect(Number(locked.headers.get('retry-after'))).toBeGreaterThanOrEqual(1);
  });

  it('counts a user\'s writes on both nodes against one allowance', async () => {
    const user = await registerUser(nodes[0]!.url);
    const write = (i: number) => client(nodes[i % 2]!.url, user.token).post('/api/research-lines', { name: `L${i}` });
    for (let i = 0; i < 10; i++) expect((await write(i)).status).toBe(201);
    for (const i of [10, 11]) expect((await write(i)).status).toBe(429);
  });

  it('moves a removed member out of the project on every node', async () => {
    const [a, b] = nodes as [RunningServer, RunningServer];
    const owner = await registerUser(a.url);
    const guest = await registerUser(a.url);
    const project = (await owner.api.post('/api/projects', { name: 'Riservato', description: null })).body;
    const experiment = (await owner.api.post(`/api/projects/${project.id}/experiments`, { title: 'E' })).body;
    await owner.api.post(`/api/projects/${project.id}/members`, { username: guest.username, role: 'ricercatore' });
    const socket = await connectSocket(b.url, guest.token);
    sockets.push(socket);
    expect(await emitWithAck(socket, 'project:join', project.id)).toEqual({ ok: true });

    expect((await owner.api.delete(`/api/projects/${project.id}/members/${guest.id}`)).status).toBe(200);
    const seen: string[] = [];
    socket.on('note:created', (n: { body: string }) => seen.push(n.body));
    await owner.api.post(`/api/experiments/${experiment.id}/notes`, { body: 'dopo' });
    // A later event in a room the guest still follows proves the note had its chance to arrive.
    const control = await owner.api.post('/api/projects', { name: 'Controllo', description: null });
    await owner.api.post(`/api/projects/${control.body.id}/members`, { username: guest.username, role: 'ricercatore' });
    expect(await emitWithAck(socket, 'project:join', control.body.id)).toEqual({ ok: true });
    const controlExperiment = nextEvent(socket, 'experiment:created');
    await owner.api.post(`/api/projects/${control.body.id}/experiments`, { title: 'C' });
    await controlExperiment;
    expect(seen).toEqual([]);
  });
});
