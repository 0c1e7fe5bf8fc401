import { randomBytes } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { hashPassword } from './auth/passwords';
import type { Store } from './store';

export const CREDENTIALS_FILE = 'admin-credentials.json';
export const ADMIN_USERNAME = 'admin';

// On the first start in a data folder, creates the administrator with a random password and
// writes the credentials file (mode 0600) for whoever set the server up. Returns true when it
// did so. Once an administrator exists it does nothing, so a restart never rewrites the file
// and never changes the password.
//
// The account is inserted in a transaction that commits only after the file is in place: if
// the file cannot be written the start fails and nothing is left half done. The file is
// written to a temporary name and renamed, so a reader never sees it half written.
export async function ensureAdministrator(store: Store, dataDir: string): Promise<boolean> {
  if (await store.users.hasAdmin()) return false;
  const password = randomBytes(18).toString('base64url'); // 24 characters
  const passwordHash = await hashPassword(password);
  return store.transaction(async (tx) => {
    // Another node may have created it meanwhile (several nodes starting on one database).
    if (await tx.users.hasAdmin()) return false;
    await tx.users.create({ username: ADMIN_USERNAME, displayName: 'Amministratore', passwordHash, isAdmin: true });
    writeFileAtomically(
      path.join(dataDir, CREDENTIALS_FILE),
      `${JSON.stringify({ password, username: ADMIN_USERNAME }, null, 2)}\n`,
    );
    return true;
  });
}

function writeFileAtomically(target: string, content: string): void {
  const temporary = `${target}.${process.pid}.${randomBytes(4).toString('hex')}.tmp`;
  try {
    const fd = fs.openSync(temporary, 'wx', 0o600);
    try {
      fs.writeFileSync(fd, content);
      fs.fsyncSync(fd);
    } finally {
      fs.closeSync(fd);
    }
    fs.renameSync(temporary, target);
  } catch (err) {
    fs.rmSync(temporary, { force: true });
    throw err;
  }
}
