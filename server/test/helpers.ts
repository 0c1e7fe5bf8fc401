import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { io as connectClient, type Socket } from 'socket.io-client';
import { inject } from 'vitest';
import { createThrottles, type Throttles } from '../src/app';
import type { WriteLimitOptions } from '../src/auth/write-limit';
import { readConfig, type Config } from '../src/config';
import { CREDENTIALS_FILE } from '../src/credentials';
import { startServer, type RunningServer } from '../src/server';
import { databaseFor } from './services';

export interface TestServer {
  server: RunningServer;
  url: string;
  dataDir: string;
  adminToken: string;
  close(): Promise<void>;
}

export function tempDir(prefix = 'nembrel-server-test-'): string {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

// The database the run uses: SQLite in the data folder, or, when the suite runs against
// PostgreSQL, a database of the test cluster that belongs to this data folder.
export const testDialect = (): 'sqlite' | 'postgres' => (inject('postgresUrl') ? 'postgres' : 'sqlite');

export function testConfig(dataDir: string, env: NodeJS.ProcessEnv = {}): Config {
  const postgresUrl = inject('postgresUrl');
  const database = postgresUrl ? { NEMBREL_DATABASE_URL: databaseFor(postgresUrl, dataDir) } : {};
  return readConfig({ NEMBREL_PORT: '0', NEMBREL_HOST: '127.0.0.1', NEMBREL_DATA_DIR: dataDir, ...database, ...env });
}

// A real server on 127.0.0.1 with a free port and a fresh data folder, removed on close.
export async function startTestServer(
  options: { env?: NodeJS.ProcessEnv; throttles?: Throttles; writes?: WriteLimitOptions } = {},
): Promise<TestServer> {
  const root = tempDir();
  const dataDir = path.join(root, 'data');
  const server = await startServer(testConfig(dataDir, options.env), {
    throttles: options.throttles ?? createThrottles(),
    writes: options.writes,
  });
  const creds = JSON.parse(fs.readFileSync(path.join(dataDir, CREDENTIALS_FILE), 'utf8')) as {
    username: string;
    password: string;
  };
  const login = await call(server.url, 'POST', '/auth/login', { body: creds });
  return {
    server,
    url: server.url,
    dataDir,
    adminToken: (login.body as { token: string }).token,
    close: async () => {
      await server.close();
      fs.rmSync(root, { recursive: true, force: true });
    },
  };
}

export interface Reply<T = unknown> {
  status: number;
  body: T;
  headers: Headers;
}

// One HTTP request over the network, the way the desktop client makes it: JSON body, JSON
// content type on every request, Bearer token when given.
export async function call<T = any>(
  base: string,
  method: string,
  urlPath: string,
  options: { token?: string; body?: unknown; raw?: string | Buffer; headers?: Record<string, string> } = {},
): Promise<Reply<T>> {
  const headers: Record<string, string> = { 'content-type': 'application/json', ...options.headers };
  if (options.token !== undefined) headers.authorization = `Bearer ${options.token}`;
  const payload = options.raw ?? (options.body === undefined ? undefined : JSON.stringify(options.body));
  const response = await fetch(base + urlPath, { method, headers, body: payload });
  const text = await response.text();
  let body: unknown = text;
  try {
    body = JSON.parse(text);
  } catch {
    // left as text: the test will say what it expected
  }
  return { status: response.status, body: body as T, headers: response.headers };
}

// A client bound to one server and one token, for short test code.
export function client(base: string, token?: string) {
  const send = <T = any>(method: string, urlPath: string, body?: unknown) =>
    call<T>(base, method, urlPath, { token, body });
  return {
    token,
    get: <T = any>(urlPath: string) => send<T>('GET', urlPath),
    post: <T = any>(urlPath: string, body: unknown) => send<T>('POST', urlPath, body),
    patch: <T = any>(urlPath: string, body: unknown) => send<T>('PATCH', urlPath, body),
    delete: <T = any>(urlPath: string) => send<T>('DELETE', urlPath),
  };
}
export type Client = ReturnType<typeof client>;

let userCounter = 0;
export async function registerUser(base: string, name?: string, displayName: string | null = null) {
  const username = name ?? `utente${++userCounter}.${Date.now() % 100000}`;
  const password = `password-${username}`;
  const reply = await call<{ token: string }>(base, 'POST', '/auth/register', {
    body: { username, password, displayName },
  });
  if (reply.status !== 201) throw new Error(`register ${username}: ${reply.status} ${JSON.stringify(reply.body)}`);
  const me = await call<{ id: string }>(base, 'GET', '/api/me', { token: reply.body.token });
  return { username, password, id: me.body.id, token: reply.body.token, api: client(base, reply.body.token) };
}

export function connectSocket(base: string, token: unknown, transports: string[] = ['websocket']): Promise<Socket> {
  return new Promise((resolve, reject) => {
    const socket = connectClient(base, { auth: { token }, transports, reconnection: false, forceNew: true });
    socket.once('connect', () => resolve(socket));
    socket.once('connect_error', (err) => {
      socket.close();
      reject(err);
    });
  });
}

export function emitWithAck<T>(socket: Socket, event: string, ...args: unknown[]): Promise<T> {
  return socket.timeout(5000).emitWithAck(event, ...args) as Promise<T>;
}

// Resolves with the first argument of the next `event` on `socket`.
export function nextEvent<T = any>(socket: Socket, event: string, timeoutMs = 5000): Promise<T> {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no ${event} within ${timeoutMs} ms`)), timeoutMs);
    socket.once(event, (payload: T) => {
      clearTimeout(timer);
      resolve(payload);
    });
  });
}

// Records every event a socket receives, to check later that nothing arrived.
export function recordEvents(socket: Socket): Array<{ event: string; payload: unknown }> {
  const seen: Array<{ event: string; payload: unknown }> = [];
  socket.onAny((event: string, payload: unknown) => seen.push({ event, payload }));
  return seen;
}

// Polls `condition` until it holds; fails naming `what` after `ms`.
export async function until(condition: () => boolean, what: string, ms = 20_000): Promise<void> {
  for (const start = Date.now(); !condition(); ) {
    if (Date.now() - start > ms) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}
