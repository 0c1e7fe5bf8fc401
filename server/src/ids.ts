import { randomUUID } from 'node:crypto';

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;

export function newId(): string {
  return randomUUID();
}

// Every id the server hands out is a lower-case version-4 UUID, so anything else (a path
// fragment with a slash, SQL-looking text, an empty string) can be refused before touching
// the store.
export function isId(value: unknown): value is string {
  return typeof value === 'string' && UUID.test(value);
}
