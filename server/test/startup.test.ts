import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import Database from 'better-sqlite3';
import { afterEach, describe, expect, it } from 'vitest';
import { backupDatabase, resetPassword } from '../src/admin-commands';
import { readConfig } from '../src/config';
import { CREDENTIALS_FILE } from '../src/credentials';
import { DATABASE_FILE, openDatabase } from '../src/db';
import { migrations } from '../src/db/migrations';
import { startServer } from '../src/server';
import { call, tempDir, testConfig, testDialect } from './helpers';

const cleanup: Array<() => void | Promise<void>> = [];
afterEach(async () => {
  while (cleanup.length) await cleanup.pop()!();
});

function scratch(): string {
  const dir = tempDir();
  cleanup.push(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

describe('first start', () => {
  it('creates the administrator once and never rewrites the credentials file', async () => {
    const dataDir = path.join(scratch(), 'nested', 'data');
    const first = await startServer(testConfig(dataDir));
    const file = path.join(dataDir, CREDENTIALS_FILE);
    const content = fs.readFileSync(file, 'utf8');
    const creds = JSON.parse(content);
    expect(first.createdAdministrator).toBe(true);
    expect(fs.statSync(file).mode & 0o777).toBe(0o600);
    expect(creds.username).toBe('admin');
    expect(creds.password.length).toBeGreaterThanOrEqual(16);
    expect(fs.readdirSync(dataDir).filter((f) => f.endsWith('.tmp'))).toEqual([]);

    const login = await call(first.url, 'POST', '/auth/login', { body: creds });
    expect(login.status).toBe(200);
    expect(login.body.token).toMatch(/^[A-Za-z0-9_-]{43}$/);
    await first.close();

    // A restart must neither rewrite the file nor change the password, even when the
    // operator has deleted the file after reading it.
    const second = await startServer(testConfig(dataDir));
    expect(second.createdAdministrator).toBe(false);
    expect(fs.readFileSync(file, 'utf8')).toBe(content);
    fs.rmSync(file);
    await second.close();
    const third = await startServer(testConfig(dataDir));
    expect(fs.existsSync(file)).toBe(false);
    expect((await call(third.url, 'POST', '/auth/login', { body: creds })).status).toBe(200);
    await third.close();
  });

  it('keeps the data in WAL mode with foreign keys, and refuses a newer schema', () => {
    const dataDir = scratch();
    const db = openDatabase(dataDir);
    expect(db.pragma('journal_mode', { simple: true })).toBe('wal');
    expect(db.pragma('foreign_keys', { simple: true })).toBe(1);
    expect(db.pragma('user_version', { simple: true })).toBe(migrations.length);
    db.close();

    const raw = new Database(path.join(dataDir, DATABASE_FILE));
    raw.pragma(`user_version = ${migrations.length + 1}`);
    raw.close();
    expect(() => openDatabase(dataDir)).toThrow(/newer than this server supports/);
  });
});

describe('operator commands', () => {
  it('refuse a data folder without the database, or with another schema version, and change nothing', async () => {
    const root = scratch();
    const missing = path.join(root, 'refuso');
    if (testDialect() === 'postgres') {
      // An empty database is no server's database; backups of PostgreSQL are pg_dump's job.
      await expect(resetPassword(testConfig(missing), 'admin', 'password-lunga')).rejects.toThrow(/no server database/);
      await expect(backupDatabase(testConfig(missing), path.join(root, 'copia.sqlite'))).rejects.toThrow(/pg_dump/);
      return;
    }
    const older = path.join(root, 'vecchio');
    openDatabase(older).close();
    const raw = new Database(path.join(older, DATABASE_FILE));
    raw.pragma(`user_version = ${migrations.length - 1}`);
    raw.close();
    const cases: Array<[string, RegExp]> = [
      [missing, /no server database/],
      [older, new RegExp(`schema version ${migrations.length - 1} differs`)],
    ];
    for (const [dataDir, error] of cases) {
      await expect(resetPassword(testConfig(dataDir), 'admin', 'password-lunga'), dataDir).rejects.toThrow(error);
      await expect(backupDatabase(testConfig(dataDir), path.join(root, 'copia.sqlite')), dataDir).rejects.toThrow(error);
    }
    expect(fs.existsSync(missing)).toBe(false);
    const check = new Database(path.join(older, DATABASE_FILE), { readonly: true });
    expect(check.pragma('user_version', { simple: true })).toBe(migrations.length - 1);
    check.close();
  });
});

describe('configuration', () => {
  it('defaults to port 8420 on the loopback address and rejects bad values', () => {
    const config = readConfig({});
    expect(config.port).toBe(8420);
    expect(config.host).toBe('127.0.0.1');
    expect(readConfig({ NEMBREL_HOST: '0.0.0.0', NEMBREL_PORT: '9000' })).toMatchObject({ host: '0.0.0.0', port: 9000 });
    for (const port of ['abc', '-1', '70000', '80.5']) {
      expect(() => readConfig({ NEMBREL_PORT: port })).toThrow(/NEMBREL_PORT/);
    }
    expect(() => readConfig({ NEMBREL_REGISTRATION: 'maybe' })).toThrow(/NEMBREL_REGISTRATION/);
    expect(config.trustProxy).toEqual([]);
    expect(readConfig({ NEMBREL_TRUST_PROXY: ' 127.0.0.1, 10.0.0.0/8,::1 ' }).trustProxy).toEqual(['127.0.0.1', '10.0.0.0/8', '::1']);
    for (const proxies of ['1', 'true', '10.0.0.0/33', 'proxy.lab', '127.0.0.1/8/1']) {
      expect(() => readConfig({ NEMBREL_TRUST_PROXY: proxies }), proxies).toThrow(/NEMBREL_TRUST_PROXY/);
    }
  });
});

describe('bundle', () => {
  it('runs as `node index.js` from another working directory, with its operator commands', async () => {
    const root = scratch();
    const bundle = path.join(root, 'dist', 'index.js');
    execFileSync(process.execPath, [path.join(__dirname, '..', 'build.mjs'), bundle], { stdio: 'pipe' });
    const dataDir = path.join(root, 'data');
    const child = spawn(process.execPath, [bundle], {
      cwd: scratch(),
      env: { ...process.env, NEMBREL_PORT: '0', NEMBREL_DATA_DIR: dataDir, NEMBREL_LOG_LEVEL: 'info' },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    cleanup.push(() => {
      child.kill('SIGKILL');
    });
    const url = await new Promise<string>((resolve, reject) => {
      let out = '';
      child.stdout.on('data', (chunk: Buffer) => {
        out += chunk.toString();
        const match = /"url":"(http:\/\/127\.0\.0\.1:\d+)"/.exec(out);
        if (match) resolve(match[1]!);
      });
      child.once('exit', (code) => reject(new Error(`server exited with ${code}: ${out}`)));
    });
    const creds = JSON.parse(fs.readFileSync(path.join(dataDir, CREDENTIALS_FILE), 'utf8'));
    expect((await call(url, 'POST', '/auth/login', { body: creds })).status).toBe(200);
    expect((await call(url, 'GET', '/health')).body).toEqual({ database: 'ok', status: 'ok' });

    // Operator commands work on the data folder while the server is serving from it.
    const run = (args: string[], input = '') =>
      execFileSync(process.execPath, [bundle, ...args], {
        env: { ...process.env, NEMBREL_DATA_DIR: dataDir },
        input,
        stdio: 'pipe',
      }).toString();
    const copy = path.join(root, 'copia.sqlite');
    expect(run(['backup', copy])).toContain(copy);
    const restored = new Database(copy, { readonly: true });
    expect(restored.prepare('SELECT username FROM users').pluck().all()).toEqual(['admin']);
    restored.close();
    expect(() => run(['backup', copy])).toThrow(/already exists/);

    expect(run(['reset-password', 'admin'], 'nuova-password-lunga\n')).toContain('password of admin changed');
    expect((await call(url, 'POST', '/auth/login', { body: creds })).status).toBe(401);
    expect((await call(url, 'POST', '/auth/login', { body: { username: 'admin', password: 'nuova-password-lunga' } })).status).toBe(200);
    expect(() => run(['reset-password', 'nessuno'], 'abcdefghi')).toThrow(/no user named nessuno/);
    expect(run(['--help'])).toMatch(/NEMBREL_TRUST_PROXY[\s\S]*NEMBREL_REDIS_URL/);

    const exited = new Promise<number | null>((resolve) => child.once('exit', resolve));
    child.kill('SIGTERM');
    expect(await exited).toBe(0);
    // Five process starts of a multi-megabyte bundle: slow on a busy machine.
  }, 90_000);
});
