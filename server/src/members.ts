import type { FastifyRequest } from 'fastify';
import type { AppDeps } from './app';
import { hashPassword, MIN_PASSWORD_LENGTH } from './auth/passwords';
import { badRequest, notFound } from './http-errors';
import { msg } from './messages';
import { body, fields } from './schemas';
import type { Store, User } from './store';
import type { Credentials } from './store/users';
import { isUniqueViolation } from './store/errors';
import { cleanDisplayName } from './text';
import { startAttempt } from './routes/auth';

export interface AddMemberBody {
  username: string;
  password?: string | null;
  displayName?: string | null;
  role: string;
}

// The user an "add member" request names. An existing account is used as it is: its password
// and display name are never touched by someone else's invitation. An unknown name becomes a
// new account, which needs a password, unless registration is closed: then only the
// administrator may create accounts this way, or closing registration would mean nothing.
//
// An invitation tells whether a name exists and may start an expensive password hash, so it
// is throttled like a sign-in: names that lead nowhere count as failures of the inviter, and
// accounts created by a member count like registrations from their address.
export async function resolveInvitation(deps: AppDeps, request: FastifyRequest, input: AddMemberBody): Promise<User> {
  const { store, throttles } = deps;
  const inviter = request.user;
  const end = await startAttempt([[throttles.invitationsByUser, inviter.id]], msg.tooManyAttempts);
  try {
    const existing = await store.users.findCredentials(input.username);
    if (existing) return withoutSecret(existing);
    if (inviter.is_admin) return await createInvitedUser(store, input);
    if (deps.registration === 'closed') {
      await throttles.invitationsByUser.recordFailure(inviter.id);
      throw notFound(msg.invitedUserUnknown);
    }
    const endRegistration = await startAttempt([[throttles.registrationByAddress, request.ip]], msg.tooManyRegistrations);
    try {
      const user = await createInvitedUser(store, input);
      await throttles.registrationByAddress.recordFailure(request.ip);
      return user;
    } finally {
      await endRegistration();
    }
  } finally {
    await end();
  }
}

async function createInvitedUser(store: Store, input: AddMemberBody): Promise<User> {
  const password = input.password ?? '';
  if (password.length === 0) throw badRequest(msg.passwordRequired);
  if (password.length < MIN_PASSWORD_LENGTH) throw badRequest(msg.fieldTooShort('password', MIN_PASSWORD_LENGTH));
  const passwordHash = await hashPassword(password);
  try {
    return await store.users.create({ username: input.username, displayName: cleanDisplayName(input.displayName), passwordHash });
  } catch (err) {
    // Someone registered the same name while we were hashing: use that account.
    const raced = isUniqueViolation(err) ? await store.users.findCredentials(input.username) : undefined;
    if (raced) return withoutSecret(raced);
    throw err;
  }
}

const withoutSecret = ({ password_hash: _hash, ...user }: Credentials): User => user;

export const addMemberSchema = body(
  { displayName: fields.displayName, password: fields.optionalPassword, role: fields.role, username: fields.username },
  ['username', 'role'],
);

export const roleSchema = body({ role: fields.role }, ['role']);
