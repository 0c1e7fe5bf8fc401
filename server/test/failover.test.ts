import { io as connectClient, type Socket } from 'socket.io-client';
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import { call, client, emitWithAck, until } from './helpers';
import { startBundledNodes, startNginx, type BundledNodes, type Nginx } from './services';

// Two server processes behind Debian's nginx with the example configuration, sharing
// PostgreSQL and Redis, as an institute would run them. One node goes away while clients
// are joined; they must come back through nginx on the other and miss nothing.
let cluster: BundledNodes;
let nginx: Nginx;
const sockets: Socket[] = [];

beforeAll(async () => {
  cluster = await startBundledNodes('failover', inject('postgresUrl'), { env: { NEMBREL_TRUST_PROXY: '127.0.0.1' }, extraPorts: 1 });
  const [a, b, front] = cluster.ports as [number, number, number];
  nginx = await startNginx(front, [a, b]);
}, 120_000);

afterAll(async () => {
  for (const socket of sockets) socket.close();
  await nginx?.stop();
  await cluster?.stop();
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
    const creds = cluster.adminCredentials();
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
    expect(await cluster.nodes.stop(0, 'SIGTERM')).toBe(0);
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
    await cluster.nodes.start(0);
    const before = followers.map((f) => f.drops);
    // Every client is on the other node now.
    await cluster.nodes.stop(1, 'SIGKILL');
    await until(() => followers.every((f, i) => f.drops > before[i]! && f.socket.connected), 'the reconnections');
    for (const f of followers) expect(f.socket.recovered).toBe(false);
    await new Promise((resolve) => setTimeout(resolve, 300));
    sent.push('dopo');
    expect((await note('dopo')).status).toBe(201);
    await until(() => followers.every((f) => f.notes.at(-1) === 'dopo'), 'the last note');
  }, 90_000);
});
