import type { FastifyError, FastifyInstance, FastifyReply, FastifyRequest } from 'fastify';
import { msg } from './messages';

// An expected refusal: its message is meant for the user and is sent as is.
export class HttpError extends Error {
  constructor(
    readonly statusCode: number,
    message: string,
    readonly headers: Record<string, string> = {},
  ) {
    super(message);
    this.name = 'HttpError';
  }
}

export const badRequest = (text: string) => new HttpError(400, text);
export const unauthorized = (text: string) => new HttpError(401, text);
export const forbidden = (text: string) => new HttpError(403, text);
export const notFound = (text: string) => new HttpError(404, text);
export const conflict = (text: string) => new HttpError(409, text);

interface ValidationIssue {
  keyword: string;
  instancePath: string;
  params: Record<string, unknown>;
}

const TYPE_NAMES: Record<string, string> = {
  string: 'un testo',
  number: 'un numero',
  integer: 'un numero intero',
  boolean: 'vero o falso',
  object: 'un oggetto',
  array: 'una lista',
  null: 'null',
};

function describeType(expected: unknown): string {
  const list = Array.isArray(expected) ? expected : String(expected).split(',');
  return list.map((t) => TYPE_NAMES[String(t)] ?? String(t)).join(' o ');
}

// Turns the first schema violation into one Italian sentence naming the field, e.g.
// "Il campo title deve essere un testo". Used as Fastify's schemaErrorFormatter.
export function formatValidation(issues: ValidationIssue[], dataVar: string): Error {
  const issue = issues[0];
  if (!issue) return badRequest(msg.badRequest);
  const path = issue.instancePath.replace(/^\//, '').replace(/\//g, '.');
  const field = path || String(issue.params.missingProperty ?? '');
  const limit = Number(issue.params.limit);
  switch (issue.keyword) {
    case 'required':
      return badRequest(msg.fieldMissing(String(issue.params.missingProperty)));
    case 'type':
      if (!path && dataVar === 'body') return badRequest(msg.bodyNotObject);
      return badRequest(msg.fieldType(field, describeType(issue.params.type)));
    case 'minLength':
      return badRequest(msg.fieldTooShort(field, limit));
    case 'maxLength':
      return badRequest(msg.fieldTooLong(field, limit));
    case 'enum':
      return badRequest(msg.fieldEnum(field, (issue.params.allowedValues as unknown[]) ?? []));
    case 'pattern':
      if (field === 'username') return badRequest(msg.usernameFormat);
      return badRequest(msg.fieldFormat(field));
    default:
      return badRequest(field ? msg.fieldFormat(field) : msg.badRequest);
  }
}

// Fastify's own refusals (body parsing, size, media type) carry English texts; these are the
// ones a client can provoke, mapped to what the user should read.
const FASTIFY_CODES: Record<string, string> = {
  FST_ERR_CTP_INVALID_JSON_BODY: msg.invalidJson,
  FST_ERR_CTP_EMPTY_JSON_BODY: msg.emptyBody,
  FST_ERR_CTP_BODY_TOO_LARGE: msg.bodyTooLarge,
  FST_ERR_CTP_INVALID_MEDIA_TYPE: msg.unsupportedMediaType,
  FST_ERR_CTP_INVALID_CONTENT_LENGTH: msg.badRequest,
  FST_ERR_MAX_PARAM_LENGTH: msg.urlTooLong,
  FST_ERR_BAD_URL: msg.badUrl,
};

// Errors the router raises before any route is chosen (a malformed or overlong URL); they
// bypass the error handler, so they get their own answer of the same form.
export function frameworkErrors(error: FastifyError, _request: FastifyRequest, reply: FastifyReply): void {
  const known = error.code ? FASTIFY_CODES[error.code] : undefined;
  void reply.code(error.statusCode ?? 400).send({ error: known ?? msg.badRequest });
}

// The one place where errors become replies. Known refusals keep their status and text;
// anything else is logged in full and answered with a fixed text, so no stack trace, SQL or
// file path ever reaches a client.
export function installErrorHandlers(app: FastifyInstance): void {
  app.setErrorHandler((error: FastifyError | HttpError, request: FastifyRequest, reply: FastifyReply) => {
    if (error instanceof HttpError) {
      return reply.code(error.statusCode).headers(error.headers).send({ error: error.message });
    }
    const status = error.statusCode ?? 500;
    if ((error as FastifyError).validation && status === 400) {
      return reply.code(400).send({ error: error.message });
    }
    const known = error.code ? FASTIFY_CODES[error.code] : undefined;
    if (status >= 400 && status < 500) {
      if (!known) request.log.info({ code: error.code }, 'client error');
      return reply.code(status).send({ error: known ?? msg.badRequest });
    }
    request.log.error({ err: error }, 'request failed');
    return reply.code(500).send({ error: msg.internal });
  });

  app.setNotFoundHandler((_request, reply) => reply.code(404).send({ error: msg.routeNotFound }));
}
