import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { io as connectClient, type Socket } from 'socket.io-client';
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import { call, client, emitWithAck, tempDir, until } from './helpers';
import { databaseFor, freePort, startNginx, nodeProcesses, startPostgres, startRedis, type Nginx, type Postgres, type Redis } from './services';

// Two server processes behind Debian's nginx with the example configuration, sharing
// PostgreSQL and Redis, as an institute would run them. One node goes away while clients
// are joined; they must come back through nginx on the other and miss nothing.
let postgres: Postgres | null = null;
let redis: Redis;
let nginx: Nginx;
let root: string;
let bundle: string;
let env: Record<string, string>;
const ports: number[] = [];
let nodes: ReturnType<typeof nodeProcesses>;
const sockets: Socket[] = [];


beforeAll(async () => {
  const shared = inject('postgresUrl');
  if (!shared) postgres = await startPostgres();
  redis = await startRedis();
  root = tempDir();
  bundle = path.join(root, 'dist', 'index.js');
  execFileSync(process.execPath, [path.join(__dirname, '..', 'build.mjs'), bundle], { stdio: 'pipe' });
  env = {
    NEMBREL_DATABASE_URL: databaseFor(shared ?? postgres!.url, `${root}/failover`),
    NEMBREL_REDIS_URL: redis.url,
    NEMBREL_TRUST_PROXY: '1',
    NEMBREL_LOG_LEVEL: 'info',
  };
  for (let i = 0; i < 3; i++) ports.push(await freePort());
  nodes = nodeProcesses(bundle, (i) => ({ ...env, NEMBREL_PORT: String(ports[i]), NEMBREL_DATA_DIR: path.join(root, `node${i}`) }));
  await nodes.start(0);
  await nodes.start(1);
  nginx = await startNginx(ports[2]!, [ports[0]!, ports[1]!]);
}, 120_000);

afterAll(async () => {
  for (const socket of sockets) socket.close();
  await nodes?.killAll();
  await nginx?.stop();
  await redis?.stop();
  postgres?.stop();
  fs.rmSync(root, { recursive: true, force: true });
}, 30_000);

interface Follower {
  socket: Socket;
  notes: string[];
  drops: number;
}

async function follow(url: string, token: string, projectId: string): Promise<Follower> {
  const socket = connectClient(url, {
    auth: { token },
    transports: ['websocket'],
    forceNew: true,
    reconnectionDelay: 100,
    reconnectionDelayMax: 300,
  });
  sockets.push(socket);
  const follower: Follower = { socket, notes: [], drops: 0 };
  socket.on('note:created', (n: { body: string }) => follower.notes.push(n.body));
  socket.on('disconnect', () => (follower.drops += 1));
  // A resumed session keeps its rooms; a new one must join again.
  socket.on('connect', () => {
    if (!socket.recovered) socket.emit('project:join', projectId);
  });
  await new Promise<void>((resolve) => socket.once('connect', () => resolve()));
  expect(await emitWithAck(socket, 'project:join', projectId)).toEqual({ ok: true });
  return follower;
}


describe('a node goes away', () => {
  it('lets its clients resume on the other node through nginx with every event raised meanwhile', async () => {
    const creds = JSON.parse(fs.readFileSync(path.join(root, 'node0', 'admin-credentials.json'), 'utf8'));
    const token = (await call(nginx.url, 'POST', '/auth/login', { body: creds })).body.token as string;
    const api = client(nginx.url, token);
    const project = (await api.post('/api/projects', { name: 'Istituto', description: null })).body;
    const experiment = (await api.post(`/api/projects/${project.id}/experiments`, { title: 'E' })).body;
    const followers: Follower[] = [];
    // nginx spreads new connections over both nodes in turn.
    for (let i = 0; i < 4; i++) followers.push(await follow(nginx.url, token, project.id));
    const note = (body: string) => api.post(`/api/experiments/${experiment.id}/notes`, { body });
    const sent = ['prima'];
    expect((await note('prima')).status).toBe(201);
    await until(() => followers.every((f) => f.notes.length === 1), 'the first note');

    // A graceful stop: the node closes its connections and keeps their sessions in Redis.
    expect(await nodes.stop(0, 'SIGTERM')).toBe(0);
    for (let i = 0; i < 5; i++) {
      sent.push(`mentre ${i}`);
      expect((await note(`mentre ${i}`)).status).toBe(201);
    }
    await until(() => followers.every((f) => f.socket.connected && f.notes.length === sent.length), 'every note');
    const moved = followers.filter((f) => f.drops > 0);
    expect(moved.length).toBe(2);
    for (const f of moved) expect(f.socket.recovered).toBe(true);
    for (const f of followers) expect(f.notes).toEqual(sent);
    expect((await call(nginx.url, 'GET', '/health')).body).toEqual({ database: 'ok', redis: 'ok', status: 'ok' });

    // A node that dies cannot hand its sessions over: its clients come back told so
    // (not recovered, so they reload), and follow the project again.
    await nodes.start(0);
    const before = followers.map((f) => f.drops);
    // Every client is on the other node now.
    await nodes.stop(1, 'SIGKILL');
    await until(() => followers.every((f, i) => f.drops > before[i]! && f.socket.connected), 'the reconnections');
    for (const f of followers) expect(f.socket.recovered).toBe(false);
    await new Promise((resolve) => setTimeout(resolve, 300));
    sent.push('dopo');
    expect((await note('dopo')).status).toBe(201);
    await until(() => followers.every((f) => f.notes.at(-1) === 'dopo'), 'the last note');
  }, 90_000);
});
