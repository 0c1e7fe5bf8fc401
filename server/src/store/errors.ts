// Both engines report constraint failures as errors with a `code`; a unique violation is the
// store's way of saying "already exists", which the routes answer with 409.
export function isUniqueViolation(err: unknown): boolean {
  const code = (err as { code?: unknown } | null)?.code;
  return code === 'SQLITE_CONSTRAINT_UNIQUE' || code === 'SQLITE_CONSTRAINT_PRIMARYKEY' || code === '23505';
}
