import Fastify, { LogController, type FastifyInstance, type FastifyServerOptions } from 'fastify';
import { RedisThrottle, type RedisCommands } from './auth/redis-throttle';
import type { KnownSignIns } from './auth/known-sign-ins';
import { FailureThrottle, type Throttle, type ThrottleOptions } from './auth/throttle';
import type { WriteLimit } from './auth/write-limit';
import type { WorkspaceEvents } from './events';
import { badRequest, formatValidation, frameworkErrors, installErrorHandlers } from './http-errors';
import { msg } from './messages';
import { apiRoutes } from './routes/api';
import { authRoutes } from './routes/auth';
import { healthRoutes } from './routes/health';
import type { Store, User } from './store';

declare module 'fastify' {
  interface FastifyRequest {
    user: User;
    tokenHash: string;
  }
  interface FastifyInstance {
    // Every route as registered ("GET /api/me"), for the access-rule test to hold a rule for each.
    routeList: string[];
  }
}

export interface Throttles {
  loginByUser: Throttle;
  loginByAddress: Throttle;
  loginByAccount: Throttle;
  registrationByAddress: Throttle;
  invitationsByUser: Throttle;
}

export interface AppDeps {
  store: Store;
  redis?: { ping(): Promise<unknown> };
  events: WorkspaceEvents;
  registration: 'open' | 'closed';
  throttles: Throttles;
  knownSignIns: KnownSignIns;
  // Per user, across all nodes of a cluster.
  writes: WriteLimit;
  // Called after a token was revoked, so live connections opened with it can be closed.
  onTokenRevoked: (tokenHash: string) => void;
  // Called after a user's membership or role changed, so their live connections leave the
  // rooms they may no longer follow before anything else is announced.
  onMembershipChanged: (userId: string) => Promise<void>;
}

export interface AppOptions {
  logger?: FastifyServerOptions['logger'];
  // Addresses or ranges of the reverse proxies to believe; none by default.
  trustProxy?: string[];
}

// Login: five free failures per user name and address, then 1 s, 2 s, 4 s ... up to 15 minutes. An
// address gets more room (a lab behind one NAT address shares it) before it is slowed too. An
// account guessed from many addresses is slowed the same way after twenty failures, except
// at addresses where it signed in lately (see KnownSignIns).
// Registration: ten accounts per address, then the same doubling from a minute.
// Invitations: five naming no usable account per inviter, then as for sign-in.
export const DEFAULT_THROTTLES: Record<keyof Throttles, ThrottleOptions> = {
  loginByUser: { freeFailures: 5, baseDelayMs: 1000, maxDelayMs: 15 * 60_000, forgetAfterMs: 15 * 60_000 },
  loginByAddress: { freeFailures: 30, baseDelayMs: 1000, maxDelayMs: 15 * 60_000, forgetAfterMs: 15 * 60_000 },
  loginByAccount: { freeFailures: 20, baseDelayMs: 1000, maxDelayMs: 15 * 60_000, forgetAfterMs: 15 * 60_000 },
  registrationByAddress: { freeFailures: 10, baseDelayMs: 60_000, maxDelayMs: 60 * 60_000, forgetAfterMs: 60 * 60_000 },
  invitationsByUser: { freeFailures: 5, baseDelayMs: 1000, maxDelayMs: 15 * 60_000, forgetAfterMs: 15 * 60_000 },
};

// In this process, or in Redis when `redis` is given, so that all nodes share the counts.
export function createThrottles(
  options: Partial<Record<keyof Throttles, Partial<ThrottleOptions>>> = {},
  redis?: RedisCommands,
): Throttles {
  const make = (key: keyof Throttles): Throttle => {
    const settings = { ...DEFAULT_THROTTLES[key], ...options[key] };
    return redis ? new RedisThrottle(redis, key, settings) : new FailureThrottle(settings);
  };
  return {
    loginByUser: make('loginByUser'),
    loginByAddress: make('loginByAddress'),
    loginByAccount: make('loginByAccount'),
    registrationByAddress: make('registrationByAddress'),
    invitationsByUser: make('invitationsByUser'),
  };
}

function containsNul(value: unknown): boolean {
  if (typeof value === 'string') return value.includes('\u0000');
  if (Array.isArray(value)) return value.some(containsNul);
  if (value !== null && typeof value === 'object') return Object.entries(value).some(([k, v]) => k.includes('\u0000') || containsNul(v));
  return false;
}

export function buildApp(deps: AppDeps, options: AppOptions = {}): FastifyInstance {
  const app = Fastify({
    logger: options.logger ?? false,
    // Fastify then takes the client's address from X-Forwarded-For, walking back from the
    // connection only through the listed proxies.
    trustProxy: options.trustProxy?.length ? options.trustProxy : false,
    // Room for the longest note (NOTE_MAX_CHARS, up to 6 bytes each once escaped in JSON);
    // anything larger is refused before it is read in full.
    bodyLimit: 1024 * 1024,
    // Route ids are UUIDs; a longer parameter is refused before any handler runs.
    routerOptions: { maxParamLength: 200 },
    // One line per request would drown the log of a busy lab server; failures are logged
    // by the error handler.
    logController: new LogController({ disableRequestLogging: true }),
    return503OnClosing: true,
    // A client that trickles a request for a minute is holding a connection hostage.
    requestTimeout: 60_000,
    ajv: {
      customOptions: {
        // A number where a text is expected is a client fault, not something to convert.
        coerceTypes: false,
        allowUnionTypes: true,
        removeAdditional: false,
        allErrors: false,
      },
    },
    schemaErrorFormatter: formatValidation,
    frameworkErrors,
  });

  // The desktop client sends a JSON content type on every request, also on one that has
  // nothing to say (a DELETE, a sign-out); for a route that takes no body an empty one means
  // "no body" rather than a mistake.
  const parseJson = app.getDefaultJsonParser('error', 'error');
  app.removeContentTypeParser('application/json');
  // PostgreSQL text cannot hold U+0000 (SQLite's can); such a body is refused up front rather
  // than failing inside the database.
  const refuseNul = deps.store.storage.dialect === 'postgres';
  app.addContentTypeParser('application/json', { parseAs: 'string' }, (request, text, done) => {
    if (text === '' && !request.routeOptions.schema?.body) return done(null, undefined);
    if (refuseNul && String(text).includes('\\u0000')) {
      return parseJson(request, String(text), (err, value) =>
        err || !containsNul(value) ? done(err, value) : done(badRequest(msg.nulCharacter), undefined),
      );
    }
    return parseJson(request, String(text), done);
  });

  const routeList: string[] = [];
  app.decorate('routeList', routeList);
  app.addHook('onRoute', (route) => {
    const methods = Array.isArray(route.method) ? route.method : [route.method];
    for (const method of methods) if (method !== 'HEAD') routeList.push(`${method} ${route.url}`);
  });

  app.decorateRequest('user', null as unknown as User);
  app.decorateRequest('tokenHash', '');
  installErrorHandlers(app);
  // Answers are data for one user: never cached by intermediaries, never sniffed as HTML.
  app.addHook('onSend', async (_request, reply) => {
    reply.header('cache-control', 'no-store');
    reply.header('x-content-type-options', 'nosniff');
  });

  app.register(healthRoutes, { store: deps.store, redis: deps.redis });
  app.register(authRoutes, { prefix: '/auth', deps });
  app.register(apiRoutes, { prefix: '/api', deps });
  return app;
}
