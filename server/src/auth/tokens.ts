import { createHash, randomBytes } from 'node:crypto';

// An access token is 32 random bytes handed to the client once; the store keeps only its
// SHA-256, so a copy of the database does not let anyone act as a user.
export function newToken(): { token: string; hash: string } {
  const token = randomBytes(32).toString('base64url');
  return { token, hash: hashToken(token) };
}

export function hashToken(token: string): string {
  return createHash('sha256').update(token, 'utf8').digest('hex');
}

// The stored hash of the token in an Authorization header; null when there is none.
export function bearerTokenHash(header: string | undefined): string | null {
  const token = bearerToken(header);
  return token ? hashToken(token) : null;
}

// Reads "Bearer <token>" from an Authorization header; null for anything else.
function bearerToken(header: string | undefined): string | null {
  if (!header) return null;
  const match = /^Bearer ([A-Za-z0-9_\-.~+/]+=*)$/.exec(header.trim());
  return match ? match[1]! : null;
}
