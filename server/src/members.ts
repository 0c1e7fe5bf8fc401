import { hashPassword } from './auth/passwords';
import { badRequest } from './http-errors';
import { msg } from './messages';
import { cleanDisplayName } from './routes/auth';
import { body, fields } from './schemas';
import type { Store, User } from './store';
import { isUniqueViolation } from './store/errors';

export interface AddMemberBody {
  username: string;
  password?: string | null;
  displayName?: string | null;
  role: string;
}

// The user an "add member" request names. An existing account is used as it is: its password
// and display name are never touched by someone else's invitation. An unknown name becomes a
// new account, which needs a password.
export async function resolveInvitedUser(store: Store, input: AddMemberBody): Promise<User> {
  const existing = store.users.findCredentials(input.username);
  if (existing) return { id: existing.id, username: existing.username, display_name: existing.display_name, is_admin: existing.is_admin };
  const password = input.password ?? '';
  if (password.length === 0) throw badRequest(msg.passwordRequired);
  if (password.length < 8) throw badRequest(msg.fieldTooShort('password', 8));
  const passwordHash = await hashPassword(password);
  try {
    return store.users.create({ username: input.username, displayName: cleanDisplayName(input.displayName), passwordHash });
  } catch (err) {
    // Someone registered the same name while we were hashing: use that account.
    const raced = isUniqueViolation(err) ? store.users.findCredentials(input.username) : undefined;
    if (raced) return { id: raced.id, username: raced.username, display_name: raced.display_name, is_admin: raced.is_admin };
    throw err;
  }
}

export const addMemberSchema = body(
  { displayName: fields.displayName, password: fields.optionalPassword, role: fields.role, username: fields.username },
  ['username', 'role'],
);

export const roleSchema = body({ role: fields.role }, ['role']);
