import { Buffer } from 'node:buffer';
import { sql, type SelectQueryBuilder } from 'kysely';

// Lists are read a page at a time, newest first, and serialised as they are read, so that no
// answer grows with the size of a project. A page ends at its item limit or at its size budget,
// whichever comes first; it always holds at least one item, and each item is bounded by the
// text limits of the routes. The cursor is the position after the page's last item.
//
// Two orders: a list called without paging shows the most recently changed items first, as
// the desktop client displays them. A client that pages wants every item once, and an item
// changed while it pages would jump ahead of its cursor and be missed; paged lists therefore
// run in creation order, which nothing changes. A cursor keeps the order it was made in.
export type PageOrder = 'changed' | 'created';

export interface PageRequest {
  limit: number;
  cursor: PageCursor | null;
  order: PageOrder;
}

export interface PageCursor {
  order: PageOrder;
  // The last item's change time (for the "changed" order) and id.
  time: string;
  id: string;
}

export interface Page {
  // The items as a JSON array, ready to send.
  text: string;
  count: number;
  // Where the next page starts; null when this page reaches the end.
  next: string | null;
}

// The answer of a list called without paging (as the desktop client calls it): the newest
// items up to these bounds.
export const UNPAGED_LIMIT = 1000;
// The list as it shows without paging: most recently changed first.
export const unpaged = (limit: number): PageRequest => ({ limit, cursor: null, order: 'changed' });
export const UNPAGED = unpaged(UNPAGED_LIMIT);
export const PAGE_MAX = 500;
export const PAGE_DEFAULT = 100;
// Characters of JSON per answer, paged or not.
export const PAGE_MAX_CHARS = 8 * 1024 * 1024;

const ORDER_TAGS: Record<PageOrder, string> = { changed: 'u', created: 'c' };

export function encodeCursor(cursor: PageCursor): string {
  return Buffer.from(`${ORDER_TAGS[cursor.order]}|${cursor.time}|${cursor.id}`, 'utf8').toString('base64url');
}

const CURSOR = /^([uc])\|(\d{4}-\d{2}-\d{2}T[0-9:.]+\+00:00)\|([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})$/;

// The cursor a client sent back, or null when it cannot be one this server handed out. A
// well-formed cursor must still name an item of the list it is used on (see keysetPage).
export function decodeCursor(text: string): PageCursor | null {
  if (!/^[A-Za-z0-9_-]{1,200}$/.test(text)) return null;
  const match = CURSOR.exec(Buffer.from(text, 'base64url').toString('utf8'));
  return match ? { order: match[1] === 'c' ? 'created' : 'changed', time: match[2]!, id: match[3]! } : null;
}

// The columns a list is paged by: `pk` grows with creation, `time` is the change time.
export interface PageKeys {
  pk: string;
  time: string;
  id: string;
}

// One page of `base`, the list's rows already narrowed to what the caller may see. Resolves to
// null when the cursor names no item of this list, so a cursor made up or taken from another
// list is refused instead of answering an empty page. The cursor's item is looked up for its
// pk, so items with equal times keep one order.
export async function keysetPage<DB, TB extends keyof DB, O extends { id: string }>(
  base: SelectQueryBuilder<DB, TB, O>,
  keys: PageKeys,
  request: PageRequest,
  timeOf: (row: O) => string,
): Promise<Page | null> {
  const pk = sql.ref(keys.pk);
  const time = sql.ref(keys.time);
  let query = base;
  const cursor = request.cursor;
  if (cursor) {
    const at = (await base
      .clearSelect()
      .select(sql<string | number>`${pk}`.as('cursor_pk'))
      .where(sql<boolean>`${sql.ref(keys.id)} = ${cursor.id}`)
      .executeTakeFirst()) as { cursor_pk: string | number } | undefined;
    if (!at) return null;
    query = query.where(
      cursor.order === 'created' ? sql<boolean>`${pk} < ${at.cursor_pk}` : sql<boolean>`(${time}, ${pk}) < (${cursor.time}, ${at.cursor_pk})`,
    );
  }
  const order = cursor?.order ?? request.order;
  const ordered = order === 'created' ? query.orderBy(sql`${pk} desc`) : query.orderBy(sql`${time} desc`).orderBy(sql`${pk} desc`);
  const rows = ordered.limit(request.limit + 1).stream(STREAM_CHUNK) as AsyncIterableIterator<O>;
  return readPage(rows, request.limit, order, timeOf);
}

// Reads rows until the page is full. `rows` must yield one row more than the limit when
// there is more, so that the last page is known to be the last. Rows are streamed, so a
// page of long notes stops at its size budget without reading the rest.
async function readPage<T extends { id: string }>(
  rows: AsyncIterableIterator<T>,
  limit: number,
  order: PageOrder,
  timeOf: (row: T) => string,
): Promise<Page> {
  const parts: string[] = [];
  let chars = 2;
  let last: T | undefined;
  let more = false;
  try {
    for (;;) {
      const next = await rows.next();
      if (next.done) break;
      const row = next.value;
      const text = JSON.stringify(row);
      if (parts.length >= limit || (parts.length > 0 && chars + text.length + 1 > PAGE_MAX_CHARS)) {
        more = true;
        break;
      }
      parts.push(text);
      chars += text.length + 1;
      last = row;
    }
  } finally {
    await rows.return?.();
  }
  return {
    text: `[${parts.join(',')}]`,
    count: parts.length,
    next: more && last ? encodeCursor({ order, time: timeOf(last), id: last.id }) : null,
  };
}

// Rows fetched per round trip while streaming a page.
export const STREAM_CHUNK = 100;
