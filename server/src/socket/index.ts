import type { Server as HttpServer } from 'node:http';
import { createAdapter } from '@socket.io/redis-streams-adapter';
import { Server, type Socket } from 'socket.io';
import { lineRole, projectRole } from '../access';
import { hashToken } from '../auth/tokens';
import type { WorkspaceEvents } from '../events';
import { msg } from '../messages';
import type { Experiment, Note, Project, Store, User } from '../store';

// Live events on the same port as the HTTP API. A client authenticates in the handshake with
// `auth: { token }`, then joins the rooms of the projects it shows with "project:join". The
// server only sends; clients change data through the HTTP API.

export interface ServerToClientEvents {
  'project:created': (project: Project) => void;
  'experiment:created': (experiment: Experiment) => void;
  'experiment:updated': (experiment: Experiment) => void;
  'note:created': (note: Note) => void;
}

export type JoinReply = { ok: true } | { error: string };

export interface ClientToServerEvents {
  'project:join': (projectId: unknown, ack?: (reply: JoinReply) => void) => void;
  'project:leave': (projectId: unknown, ack?: (reply: JoinReply) => void) => void;
  'research-line:join': (lineId: unknown, ack?: (reply: JoinReply) => void) => void;
}

export interface SocketData {
  user: User;
  tokenHash: string;
}

type LiveServer = Server<ClientToServerEvents, ServerToClientEvents, Record<string, never>, SocketData>;
type LiveSocket = Socket<ClientToServerEvents, ServerToClientEvents, Record<string, never>, SocketData>;

// A client that comes back within this time after losing its connection (a network drop, the
// loss of a node) gets its rooms back and every event it missed; one gone longer reloads.
export const RECOVERY_WINDOW_MS = 2 * 60 * 1000;

// One connection may follow many projects, but not without bound: each room costs memory.
const MAX_ROOMS_PER_SOCKET = 200;

const PROJECT_PREFIX = 'project:';
const LINE_PREFIX = 'research-line:';
export const projectRoom = (id: string) => `${PROJECT_PREFIX}${id}`;
export const lineRoom = (id: string) => `${LINE_PREFIX}${id}`;
const tokenRoom = (hash: string) => `token:${hash}`;
const userRoom = (id: string) => `user:${id}`;

export interface LiveChannel {
  io: LiveServer;
  events: WorkspaceEvents;
  disconnectToken(tokenHash: string): void;
  // Closes the connections whose token no longer exists, however it went: a password reset
  // by the operator command (another process), idle expiry, the purge. Returns how many.
  disconnectLapsed(): Promise<number>;
  // Makes the user's connections leave every room they may no longer follow.
  recheckRooms(userId: string): Promise<void>;
  close(): Promise<void>;
}

export interface LiveOptions {
  // With a Redis client every node joins one Socket.IO cluster through Redis streams: an
  // event raised on any node reaches the clients of all of them, and a client's recoverable
  // session is kept in Redis, so it can resume on another node.
  redis?: unknown;
}

export function attachLiveChannel(httpServer: HttpServer, store: Store, options: LiveOptions = {}): LiveChannel {
  // Once closing, a client that comes back at once is turned away, so that it goes to another
  // node instead of resuming here just before this node stops for good.
  let closing = false;
  const io: LiveServer = new Server(httpServer, {
    allowRequest: (_request, callback) => callback(closing ? 'closing' : null, !closing),
    serveClient: false,
    // Clients send only short join messages; a large frame is a misbehaving peer.
    maxHttpBufferSize: 64 * 1024,
    // A resume is checked in guardRecovery (its token must still exist), not by the middleware:
    // a middleware that waits would leave a resumed socket in its rooms but not yet reachable.
    connectionStateRecovery: { maxDisconnectionDuration: RECOVERY_WINDOW_MS, skipMiddlewares: true },
    ...(options.redis ? { adapter: createAdapter(options.redis, { maxLen: 100_000 }) } : {}),
  });

  guardRecovery(io, store);

  io.use((socket, next) => {
    const token = (socket.handshake.auth as { token?: unknown } | undefined)?.token;
    const hash = typeof token === 'string' && token.length > 0 && token.length <= 512 ? hashToken(token) : null;
    if (!hash) return next(new Error(msg.invalidToken));
    store.users.userForToken(hash).then(
      (user) => {
        if (!user) return next(new Error(msg.invalidToken));
        socket.data.user = user;
        socket.data.tokenHash = hash;
        next();
      },
      (err: unknown) => next(err instanceof Error ? err : new Error(String(err))),
    );
  });

  io.on('connection', (socket) => {
    // A resumed session has its rooms back already.
    if (!socket.recovered) void socket.join([tokenRoom(socket.data.tokenHash), userRoom(socket.data.user.id)]);
    socket.on('project:join', (projectId, ack) => void joinProject(socket, projectId).then((r) => reply(ack, r), failed(ack)));
    socket.on('research-line:join', (lineId, ack) => void joinLine(socket, lineId).then((r) => reply(ack, r), failed(ack)));
    socket.on('project:leave', (projectId, ack) => {
      if (typeof projectId === 'string') void socket.leave(projectRoom(projectId));
      reply(ack, { ok: true });
    });
  });

  async function joinProject(socket: LiveSocket, projectId: unknown): Promise<JoinReply> {
    const access = await projectRole(store, socket.data.user, projectId);
    if (!access) return { error: msg.socketBadProject };
    return join(socket, projectRoom(access.project.id));
  }

  async function joinLine(socket: LiveSocket, lineId: unknown): Promise<JoinReply> {
    const access = await lineRole(store, socket.data.user, lineId);
    if (!access) return { error: msg.lineNotFound };
    return join(socket, lineRoom(access.line.id));
  }

  function join(socket: LiveSocket, room: string): JoinReply {
    if (!socket.rooms.has(room) && socket.rooms.size >= MAX_ROOMS_PER_SOCKET) return { error: msg.socketTooManyRooms };
    void socket.join(room);
    return { ok: true };
  }

  const events: WorkspaceEvents = {
    projectCreated(project) {
      const rooms = [projectRoom(project.id)];
      if (project.research_line_id) rooms.push(lineRoom(project.research_line_id));
      io.to(rooms).emit('project:created', project);
    },
    experimentCreated(experiment) {
      io.to(projectRoom(experiment.project_id)).emit('experiment:created', experiment);
    },
    experimentUpdated(experiment) {
      io.to(projectRoom(experiment.project_id)).emit('experiment:updated', experiment);
    },
    noteCreated(note) {
      io.to(projectRoom(note.project_id)).emit('note:created', note);
    },
  };

  return {
    io,
    events,
    disconnectToken(tokenHash) {
      io.in(tokenRoom(tokenHash)).disconnectSockets(true);
    },
    // Each node checks the connections it holds, against the tokens in the shared database.
    async disconnectLapsed() {
      const sockets = [...io.of('/').sockets.values()];
      const valid = await store.users.existingTokens([...new Set(sockets.map((s) => s.data.tokenHash))]);
      let closed = 0;
      for (const socket of sockets) {
        if (!socket.connected || valid.has(socket.data.tokenHash)) continue;
        socket.disconnect(true);
        closed += 1;
      }
      return closed;
    },
    // The user's connections on every node of the cluster.
    async recheckRooms(userId) {
      for (const socket of await io.in(userRoom(userId)).fetchSockets()) {
        const { user } = socket.data;
        for (const room of [...socket.rooms]) {
          const stillAllowed = room.startsWith(PROJECT_PREFIX)
            ? (await projectRole(store, user, room.slice(PROJECT_PREFIX.length))) !== null
            : room.startsWith(LINE_PREFIX)
              ? (await lineRole(store, user, room.slice(LINE_PREFIX.length))) !== null
              : true;
          if (!stillAllowed) void socket.leave(room);
        }
      }
    },
    // Closes the connections, not the sessions: clients reconnect (to another node behind the
    // proxy, or to this one once restarted) and resume where they were. The HTTP server is
    // closed by Fastify; only the engine and the cluster's stream reader end here.
    close: async () => {
      closing = true;
      io.engine.close();
      await io.of('/').adapter.close();
    },
  };
}

// An event packet of the Socket.IO protocol (the only kind that is stamped with an offset).
const EVENT = 2;
type Session = { rooms: string[]; data: unknown; missedPackets: unknown[][] };
type Packet = { type: number; data: unknown[] };
type Opts = { rooms: Iterable<string>; except?: Iterable<string> };
type Delivered = { data: unknown[]; rooms: string[]; except: string[] };
type RecoveringAdapter = {
  restoreSession(pid: string, offset: string): Promise<Session | null> | Session | null;
  // The cluster adapter stamps a broadcast with its stream offset just before delivering it
  // here, for an event of this node as for one read from another node.
  addOffsetIfNecessary?(packet: Packet, opts: Opts, offset: string): void;
  // The single-node adapter stamps and delivers in one step.
  broadcast(packet: Packet, opts: Opts): void;
};

// A resumed session gets back its rooms and the events they carried meanwhile, and the server
// sends those events before any middleware runs. So the session is checked here first: its
// token must still exist, and only the rooms and events of projects and lines the user may still
// see are kept. A member removed while offline resumes without that project.
//
// The checks wait on the store, and the session's events were read before them: an event
// delivered on this node meanwhile would reach nobody, as the socket joins its rooms only once
// this returns. So every event delivered here from the start of the restore is kept aside and
// added to the session's events (once: one read from the store may also be among them). From
// the return of this to the socket joining its rooms, nothing is awaited, provided no
// middleware runs for a resumed session (the token check is done here instead).
function guardRecovery(io: LiveServer, store: Store): void {
  const adapter = io.of('/').adapter as unknown as RecoveringAdapter;
  const restore = adapter.restoreSession.bind(adapter);
  const watchers = new Set<Delivered[]>();
  const watch = (packet: Packet, opts: Opts) => {
    if (watchers.size === 0) return;
    const seen: Delivered = { data: packet.data, rooms: [...opts.rooms], except: [...(opts.except ?? [])] };
    for (const list of watchers) list.push(seen);
  };
  if (typeof adapter.addOffsetIfNecessary === 'function') {
    const stamp = adapter.addOffsetIfNecessary.bind(adapter);
    adapter.addOffsetIfNecessary = (packet, opts, offset) => {
      stamp(packet, opts, offset);
      if (packet.data.at(-1) === offset) watch(packet, opts);
    };
  } else {
    const broadcast = adapter.broadcast.bind(adapter);
    adapter.broadcast = (packet, opts) => {
      const before = packet.type === EVENT ? packet.data.length : -1;
      broadcast(packet, opts);
      if (before >= 0 && packet.data.length === before + 1) watch(packet, opts);
    };
  }

  adapter.restoreSession = async (pid, offset) => {
    const delivered: Delivered[] = [];
    watchers.add(delivered);
    try {
      const session = await restore(pid, offset);
      if (!session) return session;
      const data = session.data as Partial<SocketData> | undefined;
      const user = typeof data?.tokenHash === 'string' ? await store.users.userForToken(data.tokenHash) : undefined;
      if (!user) return null;
      const projects = new Map<string, boolean>();
      const mayFollowProject = async (id: unknown) => {
        if (typeof id !== 'string') return false;
        let allowed = projects.get(id);
        if (allowed === undefined) projects.set(id, (allowed = (await projectRole(store, user, id)) !== null));
        return allowed;
      };
      const rooms: string[] = [];
      for (const room of session.rooms) {
        if (room.startsWith(PROJECT_PREFIX) ? await mayFollowProject(room.slice(PROJECT_PREFIX.length))
          : room.startsWith(LINE_PREFIX) ? (await lineRole(store, user, room.slice(LINE_PREFIX.length))) !== null
          : true) {
          rooms.push(room);
        }
      }
      const missed: unknown[][] = [];
      for (const packet of session.missedPackets) {
        const [event, payload] = packet as [string, { id?: unknown; project_id?: unknown } | undefined];
        const projectId = event === 'project:created' ? payload?.id : payload?.project_id;
        if (await mayFollowProject(projectId)) missed.push(packet);
      }
      // Nothing is awaited from here on. The rooms kept are those the user may follow, so an
      // event for them is one live delivery would have brought.
      const offsets = new Set(missed.map((packet) => packet.at(-1)));
      for (const seen of delivered) {
        if (offsets.has(seen.data.at(-1)) || !reaches(rooms, seen)) continue;
        offsets.add(seen.data.at(-1));
        missed.push(seen.data);
      }
      return { ...session, rooms, data: { ...data, user }, missedPackets: missed };
    } finally {
      watchers.delete(delivered);
    }
  };
}

// Whether a broadcast to `opts` reached a socket in `rooms` (as the adapter decides it).
function reaches(rooms: string[], opts: { rooms: string[]; except: string[] }): boolean {
  const included = opts.rooms.length === 0 || rooms.some((room) => opts.rooms.includes(room));
  return included && rooms.every((room) => !opts.except.includes(room));
}

function reply(ack: ((reply: JoinReply) => void) | undefined, value: JoinReply): void {
  if (typeof ack === 'function') ack(value);
}

// A join that failed inside the server is refused without details, like an HTTP 500.
function failed(ack: ((reply: JoinReply) => void) | undefined) {
  return () => reply(ack, { error: msg.internal });
}
