import type { FastifyPluginCallback } from 'fastify';
import type { AppDeps } from '../../app';
import { bearerToken, hashToken } from '../../auth/tokens';
import { unauthorized } from '../../http-errors';
import { msg } from '../../messages';
import { replies, responses } from '../../schemas';
import { experimentRoutes } from './experiments';
import { projectRoutes } from './projects';
import { researchLineRoutes } from './research-lines';

// Everything under /api needs "Authorization: Bearer <token>"; the hook runs before body
// parsing, so an anonymous caller cannot make the server read a large body.
export const apiRoutes: FastifyPluginCallback<{ deps: AppDeps }> = (app, { deps }, done) => {
  app.addHook('onRequest', async (request) => {
    const token = bearerToken(request.headers.authorization);
    if (!token) throw unauthorized(msg.authRequired);
    const hash = hashToken(token);
    const user = deps.store.users.userForToken(hash);
    if (!user) throw unauthorized(msg.invalidToken);
    request.user = user;
    request.tokenHash = hash;
  });

  app.get('/me', { schema: { response: responses({ 200: replies.user }) } }, async (request) => request.user);

  app.register(researchLineRoutes, { prefix: '/research-lines', deps });
  app.register(projectRoutes, { prefix: '/projects', deps });
  app.register(experimentRoutes, { prefix: '/experiments', deps });
  done();
};
