import type { FastifyPluginCallback, FastifyReply, FastifyRequest } from 'fastify';
import type { AppDeps } from '../app';
import { decoyHash, hashPassword, verifyPassword } from '../auth/passwords';
import { bearerTokenHash, newToken } from '../auth/tokens';
import type { Throttle } from '../auth/throttle';
import { conflict, forbidden, HttpError, unauthorized } from '../http-errors';
import { msg } from '../messages';
import { body, fields, replies, responses } from '../schemas';
import { cleanDisplayName } from '../text';
import { isUniqueViolation } from '../store/errors';

interface LoginBody {
  username: string;
  password: string;
}

interface RegisterBody extends LoginBody {
  displayName?: string | null;
}

export const tooMany = (waitMs: number, text: (seconds: number) => string) => {
  const seconds = Math.max(1, Math.ceil(waitMs / 1000));
  return new HttpError(429, text(seconds), { 'retry-after': String(seconds) });
};

export type ThrottleCheck = [Throttle, string];

// The sign-in lock of a user name is kept per client address: someone guessing a
// colleague's password from elsewhere locks only their own address out, never the owner's.
// The address throttle still bounds how many names one address may try.
export function nameAndAddress(username: string, address: string): string {
  return `${username.toLowerCase()}\n${address}`;
}

// Refuses while any key is locked; otherwise counts the attempt on every key until the
// returned function is called, which must happen once the outcome is recorded.
export async function startAttempt(
  checks: readonly ThrottleCheck[],
  text: (seconds: number) => string,
): Promise<() => Promise<void>> {
  const waits = await Promise.all(checks.map(([throttle, key]) => throttle.tryBegin(key)));
  const begun = checks.filter((_check, i) => waits[i] === 0);
  let ended = false;
  const end = async () => {
    if (ended) return;
    ended = true;
    await Promise.all(begun.map(([throttle, key]) => throttle.end(key)));
  };
  const waitMs = Math.max(...waits);
  if (waitMs > 0) {
    await end();
    throw tooMany(waitMs, text);
  }
  return end;
}

// Sign-in: exchanges a user name and password for a new access token.
export const authRoutes: FastifyPluginCallback<{ deps: AppDeps }> = (app, { deps }, done) => {
  const { store, throttles } = deps;

  const issueToken = async (userId: string) => {
    const { token, hash } = newToken();
    await store.users.storeToken(userId, hash);
    return { token };
  };

  app.post<{ Body: LoginBody }>(
    '/login',
    {
      schema: {
        body: body(
          { username: { type: 'string', minLength: 1, maxLength: 200 }, password: { type: 'string', maxLength: 1024 } },
          ['username', 'password'],
        ),
        response: responses({ 200: replies.token }),
      },
    },
    async (request) => {
      const { username, password } = request.body;
      const userKey = username.toLowerCase();
      const pairKey = nameAndAddress(userKey, request.ip);
      const known = await deps.knownSignIns.has(pairKey);
      const checks: ThrottleCheck[] = [
        [throttles.loginByUser, pairKey],
        [throttles.loginByAddress, request.ip],
        ...(known ? [] : [[throttles.loginByAccount, userKey] as ThrottleCheck]),
      ];
      const end = await startAttempt(checks, msg.tooManyAttempts);
      try {
        const credentials = await store.users.findCredentials(username);
        // An unknown name costs the same hashing time as a wrong password.
        const matches = await verifyPassword(password, credentials?.password_hash ?? (await decoyHash()));
        if (!credentials || !matches) {
          for (const [throttle, key] of checks) await throttle.recordFailure(key);
          request.log.info({ username: userKey }, 'failed login');
          throw unauthorized(msg.invalidCredentials);
        }
        await throttles.loginByUser.reset(pairKey);
        await deps.knownSignIns.add(pairKey);
        return await issueToken(credentials.id);
      } finally {
        await end();
      }
    },
  );

  app.post<{ Body: RegisterBody }>(
    '/register',
    {
      schema: {
        body: body(
          { displayName: fields.displayName, password: fields.password, username: fields.username },
          ['username', 'password'],
        ),
        response: responses({ 201: replies.token }),
      },
    },
    async (request, reply) => {
      if (deps.registration === 'closed') throw forbidden(msg.registrationClosed);
      const end = await startAttempt([[throttles.registrationByAddress, request.ip]], msg.tooManyRegistrations);
      try {
        const { username, password } = request.body;
        if (await store.users.findCredentials(username)) throw conflict(msg.usernameTaken);
        const passwordHash = await hashPassword(password);
        const user = await store.users.create({ username, displayName: cleanDisplayName(request.body.displayName), passwordHash });
        await throttles.registrationByAddress.recordFailure(request.ip);
        return reply.code(201).send(await issueToken(user.id));
      } catch (err) {
        if (isUniqueViolation(err)) throw conflict(msg.usernameTaken);
        throw err;
      } finally {
        await end();
      }
    },
  );

  // Revokes the token the request carries; live connections opened with it are closed too.
  app.post('/logout', { schema: { response: responses({ 200: replies.ok }) } }, async (request: FastifyRequest, reply: FastifyReply) => {
    const hash = bearerTokenHash(request.headers.authorization);
    if (!hash) throw unauthorized(msg.authRequired);
    await store.users.revokeToken(hash);
    deps.onTokenRevoked(hash);
    return reply.send({ ok: true });
  });

  done();
};
