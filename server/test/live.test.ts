import { io as connectClient, type Socket } from 'socket.io-client';
import WebSocket from 'ws';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import {
  connectSocket,
  emitWithAck,
  nextEvent,
  recordEvents,
  registerUser,
  startTestServer,
  testConfig,
  type TestServer,
} from './helpers';
import { resetPassword } from '../src/admin-commands';

let env: TestServer;
type User = Awaited<ReturnType<typeof registerUser>>;
let member: User;
let outsider: User;
let lineId: string;
let projectId: string;
const sockets: Socket[] = [];

beforeAll(async () => {
  env = await startTestServer();
  member = await registerUser(env.url);
  outsider = await registerUser(env.url);
  lineId = (await member.api.post('/api/research-lines', { name: 'Linea', description: null })).body.id;
  projectId = (await member.api.post('/api/projects', { name: 'Condiviso', description: null, researchLineId: lineId })).body.id;
});
afterEach(() => {
  while (sockets.length) sockets.pop()!.close();
});
afterAll(() => env.close());

async function connect(token: unknown, transports?: string[]): Promise<Socket> {
  const socket = await connectSocket(env.url, token, transports);
  sockets.push(socket);
  return socket;
}

describe('handshake', () => {
  it('refuses a connection without a valid token', async () => {
    for (const token of [undefined, '', 'sbagliato', 42, `${member.token}x`]) {
      await expect(connectSocket(env.url, token), String(token)).rejects.toThrow(
        'Sessione non valida o scaduta: accedi di nuovo',
      );
    }
  });

  it('closes live connections when their token is revoked', async () => {
    const other = await registerUser(env.url);
    const socket = await connect(other.token);
    const closed = new Promise<string>((resolve) => socket.once('disconnect', resolve));
    await other.api.post('/auth/logout', {});
    expect(await closed).toBe('io server disconnect');
  });

  it('closes connections whose token was deleted by the operator command in another connection', async () => {
    const other = await registerUser(env.url);
    const [lapsing, staying] = await Promise.all([connect(other.token), connect(member.token)]);
    const closed = new Promise<string>((resolve) => lapsing.once('disconnect', resolve));
    await resetPassword(testConfig(env.dataDir), other.username, 'nuova-password');
    expect(await env.server.live.disconnectLapsed()).toBe(1);
    expect(await closed).toBe('io server disconnect');
    expect(staying.connected).toBe(true);
  });
});

describe('project rooms', () => {
  it('delivers the four events to a joined client, with the object the API returned', async () => {
    // Both transports: the desktop client speaks WebSocket, browsers start with polling.
    for (const transports of [['websocket'], ['polling']]) {
      const socket = await connect(member.token, transports);
      expect(await emitWithAck(socket, 'project:join', projectId)).toEqual({ ok: true });

      const experimentEvent = nextEvent(socket, 'experiment:created');
      const experiment = await member.api.post(`/api/projects/${projectId}/experiments`, { title: 'E', hypothesis: null });
      expect(await experimentEvent).toEqual(experiment.body);

      const updateEvent = nextEvent(socket, 'experiment:updated');
      const updated = await member.api.patch(`/api/experiments/${experiment.body.id}`, {
        title: 'E',
        hypothesis: null,
        status: 'in_corso',
        plannedDate: null,
      });
      expect(await updateEvent).toEqual(updated.body);

      const noteEvent = nextEvent(socket, 'note:created');
      const note = await member.api.post(`/api/experiments/${experiment.body.id}/notes`, { body: 'ciao' });
      expect(await noteEvent).toEqual(note.body);
    }
  });

  it('announces a new project to clients following its research line', async () => {
    const socket = await connect(member.token);
    expect(await emitWithAck(socket, 'research-line:join', lineId)).toEqual({ ok: true });
    const event = nextEvent(socket, 'project:created');
    const project = await member.api.post('/api/projects', { name: 'Nuovo', description: null, researchLineId: lineId });
    expect(await event).toEqual(project.body);
  });

  it('keeps events from outsiders and from clients that did not join', async () => {
    const joined = await connect(member.token);
    await emitWithAck(joined, 'project:join', projectId);
    const notJoined = await connect(member.token);
    const intruder = await connect(outsider.token);
    const refusals = await Promise.all(
      [projectId, '../' + projectId, "' OR 1=1 --", 12, null].map((id) => emitWithAck(intruder, 'project:join', id)),
    );
    expect(refusals).toEqual(Array(5).fill({ error: 'Progetto non trovato' }));
    expect(await emitWithAck(intruder, 'research-line:join', lineId)).toEqual({ error: 'Linea di ricerca non trovata' });
    // A join without an acknowledgement (as the desktop client sends it) is handled too.
    intruder.emit('project:join', projectId);
    const intruderSaw = recordEvents(intruder);
    const bystanderSaw = recordEvents(notJoined);

    const delivered = nextEvent(joined, 'experiment:created');
    await member.api.post(`/api/projects/${projectId}/experiments`, { title: 'Riservato', hypothesis: null });
    await delivered;
    // Give a wrongly routed event time to arrive before concluding that none was sent.
    await new Promise((r) => setTimeout(r, 150));
    expect(intruderSaw).toEqual([]);
    expect(bystanderSaw).toEqual([]);
    expect(intruder.connected).toBe(true);
  });

  it('stops delivering after project:leave', async () => {
    const socket = await connect(member.token);
    await emitWithAck(socket, 'project:join', projectId);
    await emitWithAck(socket, 'project:leave', projectId);
    const seen = recordEvents(socket);
    const watcher = await connect(member.token);
    await emitWithAck(watcher, 'project:join', projectId);
    const delivered = nextEvent(watcher, 'experiment:created');
    await member.api.post(`/api/projects/${projectId}/experiments`, { title: 'Dopo', hypothesis: null });
    await delivered;
    await new Promise((r) => setTimeout(r, 150));
    expect(seen).toEqual([]);
  });
});

describe('membership changes', () => {
  it('stops delivering to a removed member at once, from the line or from the project', async () => {
    const removals: Array<[string, (userId: string, username: string) => Promise<unknown>]> = [
      ['line', async (userId, username) => {
        await member.api.post(`/api/research-lines/${lineId}/members`, { username, role: 'ricercatore' });
        return () => member.api.delete(`/api/research-lines/${lineId}/members/${userId}`);
      }],
      ['project', async (userId, username) => {
        await member.api.post(`/api/projects/${projectId}/members`, { username, role: 'ricercatore' });
        return () => member.api.delete(`/api/projects/${projectId}/members/${userId}`);
      }],
    ];
    for (const [kind, addThenRemover] of removals) {
      const guest = await registerUser(env.url);
      const remove = (await addThenRemover(guest.id, guest.username)) as () => Promise<{ status: number }>;
      const guestSocket = await connect(guest.token);
      expect(await emitWithAck(guestSocket, 'project:join', projectId), kind).toEqual({ ok: true });
      const watcher = await connect(member.token);
      await emitWithAck(watcher, 'project:join', projectId);

      expect((await remove()).status, kind).toBe(200);
      const seen = recordEvents(guestSocket);
      const delivered = nextEvent(watcher, 'experiment:created');
      await member.api.post(`/api/projects/${projectId}/experiments`, { title: `Dopo la rimozione (${kind})`, hypothesis: null });
      await delivered;
      // An answer on the guest's own connection comes after anything sent to it before.
      expect(await emitWithAck(guestSocket, 'project:join', projectId), kind).toEqual({ error: 'Progetto non trovato' });
      expect(seen, kind).toEqual([]);
    }
  });
});

// The desktop client speaks the protocol itself over a plain WebSocket (Engine.IO v4,
// Socket.IO v5), without the reference client: check the frames it relies on.
describe('wire protocol over a bare WebSocket', () => {
  function open(): Promise<{ ws: WebSocket; next: () => Promise<string> }> {
    const ws = new WebSocket(`${env.url.replace('http', 'ws')}/socket.io/?EIO=4&transport=websocket`);
    const queue: string[] = [];
    const waiters: Array<(frame: string) => void> = [];
    ws.on('message', (data) => {
      const frame = data.toString();
      if (frame === '2') return void ws.send('3'); // answer the server's ping
      const waiter = waiters.shift();
      if (waiter) waiter(frame);
      else queue.push(frame);
    });
    const next = () =>
      new Promise<string>((resolve, reject) => {
        const queued = queue.shift();
        if (queued !== undefined) return resolve(queued);
        const timer = setTimeout(() => reject(new Error('no frame')), 5000);
        waiters.push((frame) => {
          clearTimeout(timer);
          resolve(frame);
        });
      });
    return new Promise((resolve, reject) => {
      ws.once('open', () => resolve({ ws, next }));
      ws.once('error', reject);
    });
  }

  it('connects with the token, joins without an acknowledgement and receives events', async () => {
    const { ws, next } = await open();
    try {
      expect(await next()).toMatch(/^0\{"sid":/);
      ws.send(`40${JSON.stringify({ token: member.token })}`);
      // The session id ("pid") and each event's offset let a client resume after a drop.
      expect(await next()).toMatch(/^40\{"sid":"[^"]+","pid":"[^"]+"\}$/);
      ws.send(`42${JSON.stringify(['project:join', projectId])}`);
      // The join has no reply; an event after an HTTP write proves the room was joined.
      await new Promise((r) => setTimeout(r, 50));
      const experiment = await member.api.post(`/api/projects/${projectId}/experiments`, { title: 'Filo', hypothesis: null });
      expect(JSON.parse((await next()).slice(2))).toEqual(['experiment:created', experiment.body, expect.any(String)]);
    } finally {
      ws.close();
    }
  });

  it('answers a bad token with a CONNECT_ERROR packet', async () => {
    const { ws, next } = await open();
    try {
      await next();
      ws.send('40{"token":"sbagliato"}');
      expect(JSON.parse((await next()).replace(/^44/, ''))).toEqual({ message: 'Sessione non valida o scaduta: accedi di nuovo' });
    } finally {
      ws.close();
    }
  });
});

describe('connection state recovery', () => {
  // A client that loses its connection gets back, on reconnecting, every event it missed,
  // but only of the projects it may still see.
  it('resumes a dropped session with the events it missed, without projects the user lost meanwhile', async () => {
    const owner = await registerUser(env.url);
    const guest = await registerUser(env.url);
    const open = (await owner.api.post('/api/projects', { name: 'Aperto', description: null })).body;
    const closed = (await owner.api.post('/api/projects', { name: 'Chiuso', description: null })).body;
    for (const p of [open, closed]) {
      await owner.api.post(`/api/projects/${p.id}/members`, { username: guest.username, role: 'ricercatore' });
    }
    const experiments = [];
    for (const p of [open, closed]) experiments.push((await owner.api.post(`/api/projects/${p.id}/experiments`, { title: 'E' })).body);

    const socket = connectClient(env.url, {
      auth: { token: guest.token },
      transports: ['websocket'],
      forceNew: true,
    });
    sockets.push(socket);
    await new Promise<void>((resolve) => socket.once('connect', () => resolve()));
    for (const p of [open, closed]) expect(await emitWithAck(socket, 'project:join', p.id)).toEqual({ ok: true });
    const seen: string[] = [];
    socket.on('note:created', (n: { body: string }) => seen.push(n.body));
    // An event is needed before the drop: the client resumes from the last offset it saw.
    const first = nextEvent(socket, 'note:created');
    await owner.api.post(`/api/experiments/${experiments[0].id}/notes`, { body: 'prima' });
    await first;

    const dropped = new Promise<void>((resolve) => socket.once('disconnect', () => resolve()));
    // Held back until the writes below are done, so they happen while the client is away.
    socket.io.reconnectionDelay(1000).reconnectionDelayMax(1000).randomizationFactor(0);
    socket.io.engine.close();
    await dropped;
    const back = new Promise<void>((resolve) => socket.once('connect', () => resolve()));
    await owner.api.delete(`/api/projects/${closed.id}/members/${guest.id}`);
    for (const [i, body] of ['mentre 1', 'mentre 2'].entries()) {
      await owner.api.post(`/api/experiments/${experiments[0].id}/notes`, { body });
      await owner.api.post(`/api/experiments/${experiments[1].id}/notes`, { body: `riservata ${i}` });
    }
    await back;
    expect(socket.recovered).toBe(true);
    const after = nextEvent(socket, 'note:created');
    await owner.api.post(`/api/experiments/${experiments[0].id}/notes`, { body: 'dopo' });
    await owner.api.post(`/api/experiments/${experiments[1].id}/notes`, { body: 'riservata dopo' });
    await after;
    await new Promise((resolve) => setTimeout(resolve, 100));
    expect(seen).toEqual(['prima', 'mentre 1', 'mentre 2', 'dopo']);
  });

  // The resume waits on the store for its checks; whatever is raised meanwhile must still
  // arrive, once and in order. Notes are created one after another for as long as it resumes.
  it('hands a resuming client every event raised while it comes back, once and in order', async () => {
    const owner = await registerUser(env.url);
    const project = (await owner.api.post('/api/projects', { name: 'Continuo', description: null })).body;
    const experiment = (await owner.api.post(`/api/projects/${project.id}/experiments`, { title: 'E' })).body;
    const note = (body: string) => owner.api.post(`/api/experiments/${experiment.id}/notes`, { body });
    const socket = connectClient(env.url, { auth: { token: owner.token }, transports: ['websocket'], forceNew: true });
    sockets.push(socket);
    await new Promise<void>((resolve) => socket.once('connect', () => resolve()));
    expect(await emitWithAck(socket, 'project:join', project.id)).toEqual({ ok: true });
    const seen: string[] = [];
    socket.on('note:created', (n: { body: string }) => seen.push(n.body));
    const first = nextEvent(socket, 'note:created');
    await note('prima');
    await first;

    const dropped = new Promise<void>((resolve) => socket.once('disconnect', () => resolve()));
    socket.io.reconnectionDelay(20).reconnectionDelayMax(20).randomizationFactor(0);
    socket.io.engine.close();
    await dropped;
    let back = false;
    socket.once('connect', () => (back = true));
    const sent = ['prima'];
    for (let after = 0; after < 10; after += back ? 1 : 0) {
      sent.push(`nota ${sent.length}`);
      expect((await note(sent.at(-1)!)).status).toBe(201);
    }
    const last = sent.at(-1)!;
    for (let i = 0; i < 250 && !seen.includes(last); i++) await new Promise((resolve) => setTimeout(resolve, 20));
    expect(socket.recovered).toBe(true);
    expect(seen).toEqual(sent);
  });
});
