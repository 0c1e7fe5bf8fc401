import { sql } from 'kysely';
import { afterEach, describe, expect, it } from 'vitest';
import { createThrottles } from '../src/app';
import { call, registerUser, startTestServer, type TestServer } from './helpers';

let env: TestServer | undefined;
afterEach(async () => {
  await env?.close();
  env = undefined;
});

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

describe('register and login', () => {
  it('registers, logs in with the new password and refuses wrong or unknown credentials', async () => {
    env = await startTestServer();
    const register = await call(env.url, 'POST', '/auth/register', {
      body: { username: 'm.rossi', password: 'segreto-lungo', displayName: 'Maria Rossi' },
    });
    expect(register.status).toBe(201);
    expect(Object.keys(register.body)).toEqual(['token']);

    const me = await call(env.url, 'GET', '/api/me', { token: register.body.token });
    expect(me.body).toMatchObject({ username: 'm.rossi', display_name: 'Maria Rossi', is_admin: false });

    // User names are unique whatever their case, and login accepts any case.
    const again = await call(env.url, 'POST', '/auth/register', {
      body: { username: 'M.Rossi', password: 'altra-password', displayName: null },
    });
    expect(again).toMatchObject({ status: 409, body: { error: 'Nome utente già in uso' } });
    const login = await call(env.url, 'POST', '/auth/login', { body: { username: 'M.ROSSI', password: 'segreto-lungo' } });
    expect(login.status).toBe(200);
    expect(login.body.token).not.toBe(register.body.token);

    for (const body of [
      { username: 'm.rossi', password: 'sbagliata' },
      { username: 'nessuno', password: 'segreto-lungo' },
    ]) {
      expect(await call(env.url, 'POST', '/auth/login', { body })).toMatchObject({
        status: 401,
        body: { error: 'Credenziali non valide' },
      });
    }
  });

  it('refuses bad registration bodies without creating anyone', async () => {
    env = await startTestServer();
    const cases: Array<[unknown, RegExp]> = [
      [{ password: 'abcdefgh' }, /Campo obbligatorio mancante: username/],
      [{ username: 'a.b' }, /Campo obbligatorio mancante: password/],
      [{ username: 'a.b', password: 'corta' }, /password deve avere almeno 8 caratteri/],
      [{ username: 'a b', password: 'abcdefgh' }, /Nome utente non valido/],
      [{ username: "x'; DROP TABLE users;--", password: 'abcdefgh' }, /Nome utente non valido/],
      [{ username: 42, password: 'abcdefgh' }, /username deve essere un testo/],
      [{ username: 'a.b', password: 'abcdefgh', displayName: 7 }, /displayName deve essere un testo o null/],
      [{ username: 'a.b', password: 'x'.repeat(2000) }, /al massimo 1024 caratteri/],
      [['a.b', 'abcdefgh'], /deve essere un oggetto JSON/],
    ];
    for (const [body, error] of cases) {
      const reply = await call(env.url, 'POST', '/auth/register', { body });
      expect(reply.status, JSON.stringify(body)).toBe(400);
      expect(reply.body.error).toMatch(error);
    }
    expect((await call(env.url, 'POST', '/auth/login', { body: { username: 'a.b', password: 'abcdefgh' } })).status).toBe(401);
  });

  it('can close registration', async () => {
    env = await startTestServer({ env: { NEMBREL_REGISTRATION: 'closed' } });
    const reply = await call(env.url, 'POST', '/auth/register', { body: { username: 'a.b', password: 'abcdefgh' } });
    expect(reply).toMatchObject({ status: 403, body: { error: 'La registrazione è disattivata su questo server' } });
  });
});

describe('tokens', () => {
  it('requires a valid bearer token on every /api call and revokes it on logout', async () => {
    env = await startTestServer();
    const user = await registerUser(env.url);
    const bad: Array<Record<string, string>> = [
      {},
      { authorization: 'Bearer' },
      { authorization: `Basic ${user.token}` },
      { authorization: 'Bearer non-un-token' },
      { authorization: `Bearer ${user.token}x` },
    ];
    for (const headers of bad) {
      const reply = await call(env.url, 'GET', '/api/projects', { headers });
      expect(reply.status, JSON.stringify(headers)).toBe(401);
      expect(reply.body.error).toMatch(/Autenticazione richiesta|Sessione non valida/);
    }
    expect((await user.api.get('/api/projects')).status).toBe(200);

    expect((await call(env.url, 'POST', '/auth/logout', { token: user.token, body: {} })).body).toEqual({ ok: true });
    expect((await user.api.get('/api/projects')).status).toBe(401);
  });

  it('changes the own password and signs out the other devices', async () => {
    env = await startTestServer();
    const user = await registerUser(env.url);
    const other = await call(env.url, 'POST', '/auth/login', { body: { username: user.username, password: user.password } });
    const change = (body: object) => call(env!.url, 'POST', '/api/me/password', { token: user.token, body });

    expect(await change({ currentPassword: 'sbagliata', newPassword: 'nuova-password' })).toMatchObject({ status: 403 });
    expect(await change({ currentPassword: user.password, newPassword: 'corta' })).toMatchObject({ status: 400 });
    expect(await change({ currentPassword: user.password, newPassword: 'nuova-password' })).toMatchObject({ status: 200, body: { ok: true } });

    expect((await user.api.get('/api/me')).status).toBe(200);
    expect((await call(env.url, 'GET', '/api/me', { token: other.body.token })).status).toBe(401);
    const login = (password: string) => call(env!.url, 'POST', '/auth/login', { body: { username: user.username, password } });
    expect((await login(user.password)).status).toBe(401);
    expect((await login('nuova-password')).status).toBe(200);
  });

  it('lets a token lapse after the configured idle time', async () => {
    env = await startTestServer({ env: { NEMBREL_TOKEN_IDLE_DAYS: '1' } });
    const user = await registerUser(env.url);
    expect((await user.api.get('/api/me')).status).toBe(200);
    const db = env.server.store.storage.k;
    await sql`UPDATE access_tokens SET last_used_at = '2000-01-01T00:00:00.000+00:00'`.execute(db);
    expect(await user.api.get('/api/me')).toMatchObject({ status: 401, body: { error: 'Sessione non valida o scaduta: accedi di nuovo' } });
    // The lapsed token was deleted when it was refused; the purge removes the other idle one.
    expect(await env.server.store.users.purgeIdleTokens()).toBe(1);
    expect((await sql`SELECT token_hash FROM access_tokens`.execute(db)).rows).toEqual([]);
  });

  it('stores only hashes of tokens and passwords', async () => {
    env = await startTestServer();
    const user = await registerUser(env.url);
    const dump = JSON.stringify((await sql`SELECT * FROM users JOIN access_tokens ON user_id = id`.execute(env.server.store.storage.k)).rows);
    expect(dump).not.toContain(user.token);
    expect(dump).not.toContain(user.password);
    expect(dump).toContain('scrypt$');
  });
});

describe('slowing down password guessing', () => {
  it('locks a user name after repeated failures, refusing even the right password, then lets it in', async () => {
    env = await startTestServer({
      throttles: createThrottles({ loginByUser: { freeFailures: 3, baseDelayMs: 400 } }),
    });
    const user = await registerUser(env.url);
    const attempt = (password: string) =>
      call(env!.url, 'POST', '/auth/login', { body: { username: user.username, password } });

    for (let i = 0; i < 4; i++) expect((await attempt('sbagliata')).status).toBe(401);
    const locked = await attempt(user.password);
    expect(locked.status).toBe(429);
    expect(locked.body.error).toMatch(/Troppi tentativi non riusciti: riprova tra \d+ secondi/);
    expect(Number(locked.headers.get('retry-after'))).toBeGreaterThanOrEqual(1);

    // Another user from the same address is not affected by this name's lock.
    const other = await registerUser(env.url);
    expect((await call(env.url, 'POST', '/auth/login', { body: { username: other.username, password: other.password } })).status).toBe(200);

    await sleep(450);
    expect((await attempt(user.password)).status).toBe(200);
  });

  it("keeps a name's lock to the guessing address, so the owner's own address still signs in", async () => {
    env = await startTestServer({
      env: { NEMBREL_TRUST_PROXY: '127.0.0.1' },
      throttles: createThrottles({ loginByUser: { freeFailures: 2, baseDelayMs: 60_000 } }),
    });
    const user = await registerUser(env.url);
    const from = (address: string, password: string) =>
      call(env!.url, 'POST', '/auth/login', {
        body: { username: user.username, password },
        headers: { 'x-forwarded-for': address },
      });
    for (let i = 0; i < 3; i++) expect((await from('198.51.100.7', 'sbagliata')).status).toBe(401);
    expect((await from('198.51.100.7', user.password)).status).toBe(429);
    expect((await from('203.0.113.20', user.password)).status).toBe(200);
  });

  // The test client plays a proxy at 127.0.0.1 that appends the address it saw (203.0.113.9)
  // to whatever the client claimed; a server that believed the claim would count every guess
  // against a new address.
  it.each([
    { trust: undefined, what: 'no proxy configured' },
    { trust: '192.0.2.1', what: 'another proxy configured' },
    { trust: '127.0.0.1, 10.0.0.0/8', what: 'this proxy configured' },
  ])('lets no client choose the address its guesses count against ($what)', async ({ trust }) => {
    env = await startTestServer({
      env: trust === undefined ? {} : { NEMBREL_TRUST_PROXY: trust },
      throttles: createThrottles({ loginByAddress: { freeFailures: 3, baseDelayMs: 60_000 } }),
    });
    const guess = (i: number) =>
      call(env!.url, 'POST', '/auth/login', {
        body: { username: `ospite${i}`, password: 'abcdefgh' },
        headers: { 'x-forwarded-for': `198.51.100.${i}, 203.0.113.9` },
      });
    for (let i = 0; i < 4; i++) expect((await guess(i)).status).toBe(401);
    expect((await guess(4)).status).toBe(429);
  });

  it('slows down an account guessed from many addresses, except where its owner signed in before', async () => {
    env = await startTestServer({
      env: { NEMBREL_TRUST_PROXY: '127.0.0.1' },
      throttles: createThrottles({ loginByAccount: { freeFailures: 3, baseDelayMs: 60_000 } }),
    });
    const user = await registerUser(env.url);
    const from = (address: string, password: string) =>
      call(env!.url, 'POST', '/auth/login', { body: { username: user.username, password }, headers: { 'x-forwarded-for': address } });
    expect((await from('203.0.113.20', user.password)).status).toBe(200);
    for (let i = 0; i < 4; i++) expect((await from(`198.51.100.${i}`, 'sbagliata')).status).toBe(401);
    const slowed = await from('198.51.100.99', user.password);
    expect(slowed).toMatchObject({ status: 429, body: { error: expect.stringMatching(/^Troppi tentativi non riusciti/) } });
    expect((await from('203.0.113.20', user.password)).status).toBe(200);
  });

  it('counts parallel guesses before their passwords are checked', async () => {
    env = await startTestServer({
      throttles: createThrottles({ loginByUser: { freeFailures: 3, baseDelayMs: 60_000 } }),
    });
    const user = await registerUser(env.url);
    const replies = await Promise.all(
      Array.from({ length: 12 }, () =>
        call(env!.url, 'POST', '/auth/login', { body: { username: user.username, password: 'sbagliata' } }),
      ),
    );
    const statuses = replies.map((r) => r.status).sort();
    // As many as one after another: the free failures plus the one that sets the lock.
    expect(statuses).toEqual([...Array(4).fill(401), ...Array(8).fill(429)]);
  });

  it('throttles guesses of the current password with the same lock as sign-in', async () => {
    env = await startTestServer({ throttles: createThrottles({ loginByUser: { freeFailures: 1, baseDelayMs: 60_000 } }) });
    const user = await registerUser(env.url);
    const change = (currentPassword: string) =>
      call(env!.url, 'POST', '/api/me/password', { token: user.token, body: { currentPassword, newPassword: 'nuova-password' } });
    expect((await change('sbagliata')).status).toBe(403);
    expect((await change('sbagliata')).status).toBe(403);
    expect((await change(user.password)).status).toBe(429);
    expect((await call(env.url, 'POST', '/auth/login', { body: { username: user.username, password: user.password } })).status).toBe(429);
  });

  it('locks an address that tries many user names', async () => {
    env = await startTestServer({
      throttles: createThrottles({ loginByAddress: { freeFailures: 4, baseDelayMs: 60_000 } }),
    });
    const user = await registerUser(env.url);
    for (let i = 0; i < 5; i++) {
      await call(env.url, 'POST', '/auth/login', { body: { username: `ospite${i}`, password: 'abcdefgh' } });
    }
    const reply = await call(env.url, 'POST', '/auth/login', { body: { username: user.username, password: user.password } });
    expect(reply.status).toBe(429);
  });
});

describe('invitations', () => {
  it('with registration closed, only the administrator creates accounts; members invite existing ones, throttled', async () => {
    env = await startTestServer({
      env: { NEMBREL_REGISTRATION: 'closed' },
      throttles: createThrottles({ invitationsByUser: { freeFailures: 1, baseDelayMs: 60_000 } }),
    });
    const admin = (method: string, path: string, body?: unknown) => call(env!.url, method, path, { token: env!.adminToken, body });
    const line = (await admin('POST', '/api/research-lines', { name: 'Linea' })).body;
    const invite = (token: string, username: string) =>
      call(env!.url, 'POST', `/api/research-lines/${line.id}/members`, {
        token,
        body: { username, password: 'password-iniziale', displayName: null, role: 'responsabile' },
      });
    expect((await invite(env.adminToken, 'capo.linea')).status).toBe(201);
    expect((await invite(env.adminToken, 'collega')).status).toBe(201);
    const lead = await call(env.url, 'POST', '/auth/login', { body: { username: 'capo.linea', password: 'password-iniziale' } });
    expect(lead.status).toBe(200);

    const refused = await invite(lead.body.token, 'sconosciuto');
    expect(refused).toMatchObject({ status: 404, body: { error: expect.stringMatching(/solo utenti già registrati/) } });
    const login = await call(env.url, 'POST', '/auth/login', { body: { username: 'sconosciuto', password: 'password-iniziale' } });
    expect(login.status).toBe(401);

    // An existing account is still added, and probing for names is slowed down.
    expect((await invite(lead.body.token, 'collega')).status).toBe(409);
    expect((await invite(lead.body.token, 'altro.nome')).status).toBe(404);
    const slowed = await invite(lead.body.token, 'terzo.nome');
    expect(slowed.status).toBe(429);
    expect(slowed.body.error).toMatch(/Troppi tentativi/);
  });
});
