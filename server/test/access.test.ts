import fs from 'node:fs';
import path from 'node:path';
import type { Socket } from 'socket.io-client';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { createThrottles } from '../src/app';
import { CREDENTIALS_FILE } from '../src/credentials';
import { ROLES, type Role } from '../src/roles';
import { call, connectSocket, emitWithAck, registerUser, startTestServer, type Reply, type TestServer } from './helpers';

// The access rules as one table: every HTTP route and every live-channel action, tried by
// every kind of caller. A route or action added without a row here fails the first test.

interface Actor {
  name: string;
  token: string | undefined;
  password: string;
  username: string;
  admin: boolean;
  lineRole: Role | null;
  projectRole: Role | null;
}

// Who may do what, in the words of the rules.
type Rule = 'public' | 'signedIn' | 'lineRead' | 'lineManage' | 'projectRead' | 'projectWrite' | 'projectManage';

interface Row {
  rule: Rule;
  run: (actor: Actor) => Promise<Reply<any>>;
}

let env: TestServer;
let lineId: string;
let projectId: string;
let experimentId: string;
const actors: Actor[] = [];
const sockets: Socket[] = [];

const as = (actor: Actor, method: string, path: string, body?: unknown) => call(env.url, method, path, { token: actor.token, body });
const asAdmin = (method: string, path: string, body?: unknown) => call(env.url, method, path, { token: env.adminToken, body });
const fresh = () => registerUser(env.url);

// The role that applies on the project: a line's responsabile stays one on its projects.
function projectRoleOf(actor: Actor): Role | null {
  if (actor.admin || actor.lineRole === 'responsabile') return 'responsabile';
  return actor.projectRole ?? actor.lineRole;
}

function allowed(rule: Rule, actor: Actor): boolean {
  const role = projectRoleOf(actor);
  switch (rule) {
    case 'public':
      return true;
    case 'signedIn':
      return actor.token !== undefined;
    case 'lineRead':
      return actor.admin || actor.lineRole !== null;
    case 'lineManage':
      return actor.admin || actor.lineRole === 'responsabile';
    case 'projectRead':
      return role !== null;
    case 'projectWrite':
      return role !== null && role !== 'osservatore';
    case 'projectManage':
      return role === 'responsabile';
  }
}

// A caller without a token is 401; one who may not see the thing 404; one who sees it but
// lacks the role 403.
function refusal(rule: Rule, actor: Actor): number {
  if (actor.token === undefined) return 401;
  const sees = rule.startsWith('line') ? allowed('lineRead', actor) : allowed('projectRead', actor);
  return sees ? 403 : 404;
}

// A user added by the administrator, for the member routes to act on.
async function lineMemberToChange() {
  const user = await fresh();
  await asAdmin('POST', `/api/research-lines/${lineId}/members`, { username: user.username, role: 'ricercatore' });
  return user;
}
async function projectMemberToChange() {
  const user = await fresh();
  await asAdmin('POST', `/api/projects/${projectId}/members`, { username: user.username, role: 'ricercatore' });
  return user;
}

const rows: Record<string, Row> = {
  'GET /health': { rule: 'public', run: (a) => as(a, 'GET', '/health') },
  'POST /auth/login': {
    rule: 'public',
    run: async () => {
      const user = await fresh();
      return call(env.url, 'POST', '/auth/login', { body: { username: user.username, password: user.password } });
    },
  },
  'POST /auth/register': {
    rule: 'public',
    run: (a) => call(env.url, 'POST', '/auth/register', { token: a.token, body: { username: `nuovo.${a.name}`, password: 'password-nuova' } }),
  },
  'POST /auth/logout': {
    rule: 'signedIn',
    // Signs out a second session of the caller, so the table can go on with the first.
    run: async (a) => {
      if (!a.token) return call(env.url, 'POST', '/auth/logout');
      const login = await call(env.url, 'POST', '/auth/login', { body: { username: a.username, password: a.password } });
      return call(env.url, 'POST', '/auth/logout', { token: login.body.token });
    },
  },
  'GET /api/me': { rule: 'signedIn', run: (a) => as(a, 'GET', '/api/me') },
  'POST /api/me/password': {
    rule: 'signedIn',
    run: (a) => as(a, 'POST', '/api/me/password', { currentPassword: a.password, newPassword: a.password }),
  },
  'GET /api/research-lines': { rule: 'signedIn', run: (a) => as(a, 'GET', '/api/research-lines') },
  'POST /api/research-lines': { rule: 'signedIn', run: (a) => as(a, 'POST', '/api/research-lines', { name: `Di ${a.name}` }) },
  'GET /api/research-lines/:id/members': { rule: 'lineRead', run: (a) => as(a, 'GET', `/api/research-lines/${lineId}/members`) },
  'POST /api/research-lines/:id/members': {
    rule: 'lineManage',
    run: async (a) => as(a, 'POST', `/api/research-lines/${lineId}/members`, { username: (await fresh()).username, role: 'tesista' }),
  },
  'PATCH /api/research-lines/:id/members/:userId': {
    rule: 'lineManage',
    run: async (a) => as(a, 'PATCH', `/api/research-lines/${lineId}/members/${(await lineMemberToChange()).id}`, { role: 'tesista' }),
  },
  'DELETE /api/research-lines/:id/members/:userId': {
    rule: 'lineManage',
    run: async (a) => as(a, 'DELETE', `/api/research-lines/${lineId}/members/${(await lineMemberToChange()).id}`),
  },
  'GET /api/projects': { rule: 'signedIn', run: (a) => as(a, 'GET', '/api/projects') },
  'POST /api/projects': { rule: 'signedIn', run: (a) => as(a, 'POST', '/api/projects', { name: `Di ${a.name}` }) },
  'GET /api/projects/:id': { rule: 'projectRead', run: (a) => as(a, 'GET', `/api/projects/${projectId}`) },
  'GET /api/projects/:id/experiments': { rule: 'projectRead', run: (a) => as(a, 'GET', `/api/projects/${projectId}/experiments`) },
  'POST /api/projects/:id/experiments': {
    rule: 'projectWrite',
    run: (a) => as(a, 'POST', `/api/projects/${projectId}/experiments`, { title: `Di ${a.name}` }),
  },
  'GET /api/projects/:id/activity': { rule: 'projectRead', run: (a) => as(a, 'GET', `/api/projects/${projectId}/activity`) },
  'GET /api/projects/:id/members': { rule: 'projectRead', run: (a) => as(a, 'GET', `/api/projects/${projectId}/members`) },
  'POST /api/projects/:id/members': {
    rule: 'projectManage',
    run: async (a) => as(a, 'POST', `/api/projects/${projectId}/members`, { username: (await fresh()).username, role: 'tesista' }),
  },
  'PATCH /api/projects/:id/members/:userId': {
    rule: 'projectManage',
    run: async (a) => as(a, 'PATCH', `/api/projects/${projectId}/members/${(await projectMemberToChange()).id}`, { role: 'tesista' }),
  },
  'DELETE /api/projects/:id/members/:userId': {
    rule: 'projectManage',
    run: async (a) => as(a, 'DELETE', `/api/projects/${projectId}/members/${(await projectMemberToChange()).id}`),
  },
  'PATCH /api/experiments/:id': {
    rule: 'projectWrite',
    run: (a) => as(a, 'PATCH', `/api/experiments/${experimentId}`, { status: 'in_corso' }),
  },
  'GET /api/experiments/:id/notes': { rule: 'projectRead', run: (a) => as(a, 'GET', `/api/experiments/${experimentId}/notes`) },
  'POST /api/experiments/:id/notes': {
    rule: 'projectWrite',
    run: (a) => as(a, 'POST', `/api/experiments/${experimentId}/notes`, { body: `Di ${a.name}` }),
  },
};

// Live-channel actions: allowed ones are acknowledged with {ok: true}, others with {error}.
const liveRows: Record<string, { rule: Rule; target: () => string }> = {
  'project:join': { rule: 'projectRead', target: () => projectId },
  'project:leave': { rule: 'public', target: () => projectId },
  'research-line:join': { rule: 'lineRead', target: () => lineId },
};

beforeAll(async () => {
  // Many accounts come from one address here; the registration throttle is not under test.
  env = await startTestServer({ throttles: createThrottles({ registrationByAddress: { freeFailures: 100_000 } }) });
  lineId = (await asAdmin('POST', '/api/research-lines', { name: 'Linea' })).body.id;
  projectId = (await asAdmin('POST', '/api/projects', { name: 'Progetto', researchLineId: lineId })).body.id;
  experimentId = (await asAdmin('POST', `/api/projects/${projectId}/experiments`, { title: 'Esperimento' })).body.id;

  const add = async (name: string, lineRole: Role | null, projectRole: Role | null) => {
    const user = await fresh();
    if (lineRole) await asAdmin('POST', `/api/research-lines/${lineId}/members`, { username: user.username, role: lineRole });
    if (projectRole) await asAdmin('POST', `/api/projects/${projectId}/members`, { username: user.username, role: projectRole });
    actors.push({ name, token: user.token, password: user.password, username: user.username, admin: false, lineRole, projectRole });
  };
  for (const role of ROLES) await add(`linea-${role}`, role, null);
  for (const role of ROLES) await add(`progetto-${role}`, null, role);
  await add('estraneo', null, null);
  const admin = JSON.parse(fs.readFileSync(path.join(env.dataDir, CREDENTIALS_FILE), 'utf8')) as { username: string; password: string };
  actors.push({ name: 'amministratore', token: env.adminToken, ...admin, admin: true, lineRole: null, projectRole: null });
  actors.push({ name: 'anonimo', token: undefined, username: '', password: '', admin: false, lineRole: null, projectRole: null });
}, 60_000);
afterAll(async () => {
  while (sockets.length) sockets.pop()!.close();
  await env.close();
});

describe('access rules', () => {
  it('has a row for every registered route and live-channel action', async () => {
    expect(Object.keys(rows).sort()).toEqual([...env.server.app.routeList].sort());
    const socket = await connectSocket(env.url, env.adminToken);
    sockets.push(socket);
    const serverSide = [...env.server.live.io.of('/').sockets.values()][0]!;
    const actions = serverSide.eventNames().map(String).filter((name) => !['disconnect', 'disconnecting', 'error'].includes(name));
    expect(Object.keys(liveRows).sort()).toEqual(actions.sort());
  });

  it.each(Object.entries(rows))('%s', async (route, row) => {
    for (const actor of actors) {
      const reply = await row.run(actor);
      const what = `${route} as ${actor.name}: ${JSON.stringify(reply.body)}`;
      if (allowed(row.rule, actor)) {
        expect(reply.status, what).toBeGreaterThanOrEqual(200);
        expect(reply.status, what).toBeLessThan(300);
      } else {
        expect(reply.status, what).toBe(refusal(row.rule, actor));
        expect(typeof reply.body.error, what).toBe('string');
      }
    }
  });

  it('answers each live-channel action by role, and refuses a connection without a token', async () => {
    await expect(connectSocket(env.url, undefined)).rejects.toThrow('Sessione non valida o scaduta: accedi di nuovo');
    for (const actor of actors.filter((a) => a.token !== undefined)) {
      const socket = await connectSocket(env.url, actor.token);
      sockets.push(socket);
      for (const [action, { rule, target }] of Object.entries(liveRows)) {
        const answer = await emitWithAck<{ ok?: true; error?: string }>(socket, action, target());
        if (allowed(rule, actor)) expect(answer, `${action} as ${actor.name}`).toEqual({ ok: true });
        else expect(typeof answer.error, `${action} as ${actor.name}`).toBe('string');
      }
    }
  });
});
