import { Buffer } from 'node:buffer';

// Lists are read a page at a time, newest first, and serialised as they are read, so that no
// answer grows with the size of a project. A page ends at its item limit or at its size budget,
// whichever comes first; it always holds at least one item, and each item is bounded by the
// text limits of the routes. The cursor is the position after the page's last item.
export interface PageRequest {
  limit: number;
  cursor: PageCursor | null;
}

export interface PageCursor {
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
export const PAGE_MAX = 500;
export const PAGE_DEFAULT = 100;
// Characters of JSON per answer, paged or not.
export const PAGE_MAX_CHARS = 8 * 1024 * 1024;

export function encodeCursor(cursor: PageCursor): string {
  return Buffer.from(`${cursor.time}|${cursor.id}`, 'utf8').toString('base64url');
}

const CURSOR = /^(\d{4}-\d{2}-\d{2}T[0-9:.]+\+00:00)\|([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})$/;

// The cursor a client sent back; null when it is not one this server handed out.
export function decodeCursor(text: string): PageCursor | null {
  if (!/^[A-Za-z0-9_-]{1,200}$/.test(text)) return null;
  const match = CURSOR.exec(Buffer.from(text, 'base64url').toString('utf8'));
  return match ? { time: match[1]!, id: match[2]! } : null;
}

// Reads rows until the page is full. `rows` must yield one row more than the limit when
// there is more, so that the last page is known to be the last. Rows are streamed, so a
// page of long notes stops at its size budget without reading the rest.
export async function readPage<T extends { id: string }>(
  rows: AsyncIterableIterator<T>,
  limit: number,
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
    next: more && last ? encodeCursor({ time: timeOf(last), id: last.id }) : null,
  };
}

// Rows fetched per round trip while streaming a page.
export const STREAM_CHUNK = 100;
