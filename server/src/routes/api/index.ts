import type { FastifyPluginCallback } from 'fastify';
import type { AppDeps } from '../../app';
import { bearerTokenHash } from '../../auth/tokens';
import { hashPassword, verifyPassword } from '../../auth/passwords';
import { forbidden, unauthorized } from '../../http-errors';
import { nameAndAddress, startAttempt, tooMany } from '../auth';
import { msg } from '../../messages';
import { body, fields, replies, responses } from '../../schemas';
import { experimentRoutes } from './experiments';
import { projectRoutes } from './projects';
import { researchLineRoutes } from './research-lines';

// Everything under /api needs "Authorization: Bearer <token>"; the hook runs before body
// parsing, so an anonymous caller cannot make the server read a large body.
export const apiRoutes: FastifyPluginCallback<{ deps: AppDeps }> = (app, { deps }, done) => {
  app.addHook('onRequest', async (request) => {
    const hash = bearerTokenHash(request.headers.authorization);
    if (!hash) throw unauthorized(msg.authRequired);
    const user = await deps.store.users.userForToken(hash);
    if (!user) throw unauthorized(msg.invalidToken);
    request.user = user;
    request.tokenHash = hash;
    if (request.method !== 'GET' && request.method !== 'HEAD') {
      const waitMs = await deps.writes.take(user.id);
      if (waitMs > 0) throw tooMany(waitMs, msg.tooManyWrites);
    }
  });

  app.get('/me', { schema: { response: responses({ 200: replies.user }) } }, async (request) => request.user);

  // Changes the caller's own password (for example the one an inviter chose for them).
  // Every other token of the user stops working; the one used here stays valid. A stolen
  // token must not turn into unlimited guesses of the password, so this shares the sign-in
  // throttle of the user name.
  app.post<{ Body: { currentPassword: string; newPassword: string } }>(
    '/me/password',
    {
      schema: {
        body: body({ currentPassword: { type: 'string', maxLength: 1024 }, newPassword: fields.password }, [
          'currentPassword',
          'newPassword',
        ]),
        response: responses({ 200: replies.ok }),
      },
    },
    async (request) => {
      const { user } = request;
      const userKey = nameAndAddress(user.username, request.ip);
      const end = await startAttempt([[deps.throttles.loginByUser, userKey]], msg.tooManyAttempts);
      try {
        const credentials = await deps.store.users.findCredentials(user.username);
        if (!credentials || !(await verifyPassword(request.body.currentPassword, credentials.password_hash))) {
          await deps.throttles.loginByUser.recordFailure(userKey);
          throw forbidden(msg.wrongCurrentPassword);
        }
        await deps.throttles.loginByUser.reset(userKey);
      } finally {
        await end();
      }
      const revoked = await deps.store.users.changePassword(user.id, await hashPassword(request.body.newPassword), request.tokenHash);
      for (const hash of revoked) deps.onTokenRevoked(hash);
      return { ok: true };
    },
  );

  app.register(researchLineRoutes, { prefix: '/research-lines', deps });
  app.register(projectRoutes, { prefix: '/projects', deps });
  app.register(experimentRoutes, { prefix: '/experiments', deps });
  done();
};
