import type { FastifyReply } from 'fastify';
import { badRequest } from '../../http-errors';
import { msg } from '../../messages';
import { decodeCursor, PAGE_DEFAULT, PAGE_MAX, type Page, type PageRequest } from '../../store/paging';

// `?limit=N&cursor=C` on every list. Without either, a list answers its most recently changed
// items up to the unpaged bounds, as the desktop client expects; `x-next-cursor` then tells a
// client that knows about paging where to continue. With either, the list runs in creation
// order (see PageOrder).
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
  return { limit, cursor, order: cursor?.order ?? 'created' };
}

// A null page is the store's answer to a cursor that names no item of the list.
export function sendPage(reply: FastifyReply, page: Page | null): FastifyReply {
  if (!page) throw badRequest(msg.fieldFormat('cursor'));
  if (page.next) reply.header('x-next-cursor', page.next);
  return reply.type('application/json; charset=utf-8').send(page.text);
}
