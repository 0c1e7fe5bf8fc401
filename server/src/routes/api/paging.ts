import type { FastifyReply } from 'fastify';
import { badRequest } from '../../http-errors';
import { msg } from '../../messages';
import { decodeCursor, PAGE_DEFAULT, PAGE_MAX, type Page, type PageRequest } from '../../store/paging';

// `?limit=N&cursor=C` on every list. Without either, a list answers its newest items up to
// the unpaged bounds, as the desktop client expects; `x-next-cursor` then tells a client
// that knows about paging where to continue.
export interface PageQuery {
  limit?: string;
  cursor?: string;
}

export const pageQuerySchema = {
  type: 'object',
  properties: {
    limit: { type: 'string', pattern: '^[0-9]{1,4}$' },
    cursor: { type: 'string', maxLength: 300 },
  },
} as const;

export function pageRequest(query: PageQuery, fallbackLimit = PAGE_DEFAULT): PageRequest | null {
  if (query.limit === undefined && query.cursor === undefined) return null;
  const cursor = query.cursor === undefined ? null : decodeCursor(query.cursor);
  if (query.cursor !== undefined && !cursor) throw badRequest(msg.fieldFormat('cursor'));
  const limit = Math.min(Number(query.limit ?? fallbackLimit) || fallbackLimit, PAGE_MAX);
  return { limit, cursor };
}

export function sendPage(reply: FastifyReply, page: Page): FastifyReply {
  if (page.next) reply.header('x-next-cursor', page.next);
  return reply.type('application/json; charset=utf-8').send(page.text);
}
