import { execFileSync, spawn, type ChildProcess } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

// Throw-away PostgreSQL and Redis servers for the tests, from Debian's packages, in a
// temporary folder, listening on 127.0.0.1 only. PostgreSQL refuses to run as root, so when
// the tests run as root the cluster belongs to the unprivileged user "nobody".

const PG_BIN = '/usr/lib/postgresql/15/bin';
const PG_USER = 'nembrel';

export function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const address = probe.address() as net.AddressInfo;
      probe.close(() => resolve(address.port));
    });
  });
}

function asOwner(): string[] {
  return process.getuid?.() === 0 ? ['runuser', '-u', 'nobody', '--'] : [];
}

function run(command: string[], options: { cwd?: string } = {}): void {
  const [file, ...args] = command;
  execFileSync(file!, args, { stdio: ['ignore', 'ignore', 'pipe'], cwd: options.cwd ?? os.tmpdir() });
}

// A node of the server in its own process, from the bundle build.mjs writes. `ready` resolves
// once it serves; `child` is there at once, so that a caller can stop a node that never did.
export function startNodeProcess(bundle: string, env: Record<string, string>): { child: ChildProcess; ready: Promise<ChildProcess> } {
  const child = spawn(process.execPath, [bundle], { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'inherit'] });
  const ready = new Promise<ChildProcess>((resolve, reject) => {
    let out = '';
    const onData = (chunk: Buffer) => {
      out += chunk.toString();
      if (!out.includes('nembrel collaboration server ready')) return;
      child.stdout!.off('data', onData);
      child.stdout!.resume();
      resolve(child);
    };
    child.stdout!.on('data', onData);
    child.once('exit', (code) => reject(new Error(`the node exited with ${code}: ${out}`)));
  });
  return { child, ready };
}

// Sends `signal` and resolves with the exit code (null after a signal it did not handle).
export function stopProcess(child: ChildProcess, signal: NodeJS.Signals): Promise<number | null> {
  return new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) return resolve(child.exitCode);
    child.once('exit', (code) => resolve(code));
    child.kill(signal);
  });
}

// Nodes by number, each started again on its own port and data folder (as `envFor` says).
export function nodeProcesses(bundle: string, envFor: (i: number) => Record<string, string>) {
  const children: Array<ChildProcess | null> = [];
  return {
    start(i: number): Promise<ChildProcess> {
      const node = startNodeProcess(bundle, envFor(i));
      children[i] = node.child;
      return node.ready;
    },
    stop(i: number, signal: NodeJS.Signals): Promise<number | null> {
      const child = children[i]!;
      children[i] = null;
      return stopProcess(child, signal);
    },
    async killAll(): Promise<void> {
      for (let i = 0; i < children.length; i++) if (children[i]) await this.stop(i, 'SIGKILL');
    },
  };
}

export interface Postgres {
  // Admin URL of the cluster (database "postgres").
  url: string;
  port: number;
  stop(): void;
}

export async function startPostgres(): Promise<Postgres> {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'nembrel-pg-'));
  const data = path.join(root, 'data');
  if (process.getuid?.() === 0) {
    fs.chmodSync(root, 0o700);
    fs.chownSync(root, 65534, 65534);
  }
  const port = await freePort();
  run([...asOwner(), `${PG_BIN}/initdb`, '-N', '-D', data, '-U', PG_USER, '--auth=trust', '--locale=C.UTF-8', '-E', 'UTF8']);
  // No durability needed: the cluster lives as long as one test run.
  const options = `-h 127.0.0.1 -p ${port} -k ${root} -F -c fsync=off -c full_page_writes=off -c max_connections=300`;
  run([...asOwner(), `${PG_BIN}/pg_ctl`, '-D', data, '-o', options, '-w', '-s', '-l', path.join(root, 'log'), 'start']);
  let stopped = false;
  return {
    url: `postgres://${PG_USER}@127.0.0.1:${port}/postgres`,
    port,
    stop() {
      if (stopped) return;
      stopped = true;
      try {
        run([...asOwner(), `${PG_BIN}/pg_ctl`, '-D', data, '-m', 'immediate', '-w', '-s', 'stop']);
      } finally {
        fs.rmSync(root, { recursive: true, force: true });
      }
    },
  };
}

// A database of its own on the cluster, named after `key`, created when missing; the same key
// gives the same database, so a test can restart a server on the same data.
export function databaseFor(adminUrl: string, key: string): string {
  const name = `t_${createHash('sha256').update(key).digest('hex').slice(0, 24)}`;
  const url = new URL(adminUrl);
  const exists = execFileSync(
    'psql',
    ['-qAt', '-h', url.hostname, '-p', url.port, '-U', PG_USER, '-d', 'postgres', '-c', `SELECT 1 FROM pg_database WHERE datname = '${name}'`],
    { encoding: 'utf8' },
  ).trim();
  if (exists !== '1') {
    execFileSync('psql', ['-q', '-h', url.hostname, '-p', url.port, '-U', PG_USER, '-d', 'postgres', '-c', `CREATE DATABASE ${name}`], {
      stdio: ['ignore', 'ignore', 'pipe'],
    });
  }
  url.pathname = `/${name}`;
  return url.toString();
}

export interface Redis {
  url: string;
  port: number;
  stop(): Promise<void>;
}

export async function startRedis(): Promise<Redis> {
  const port = await freePort();
  const child: ChildProcess = spawn(
    'redis-server',
    ['--port', String(port), '--bind', '127.0.0.1', '--save', '', '--appendonly', 'no', '--dir', os.tmpdir()],
    { stdio: ['ignore', 'pipe', 'inherit'] },
  );
  await new Promise<void>((resolve, reject) => {
    let seen = '';
    child.once('exit', (code) => reject(new Error(`redis-server exited with ${code}`)));
    child.stdout!.on('data', (chunk: Buffer) => {
      seen += chunk.toString();
      if (seen.includes('Ready to accept connections')) resolve();
    });
  });
  child.stdout!.resume();
  return {
    url: `redis://127.0.0.1:${port}`,
    port,
    stop: () =>
      new Promise<void>((resolve) => {
        if (child.exitCode !== null) return resolve();
        child.once('exit', () => resolve());
        child.kill('SIGTERM');
      }),
  };
}

export interface Nginx {
  url: string;
  errorLog: string;
  stop(): Promise<void>;
}

// Debian's nginx with the example configuration in deploy/, its ports replaced: `listen` on
// `port`, the two upstream nodes on `nodePorts`. Each live connection holds two of nginx's
// connections (the client's and the node's).
export async function startNginx(port: number, nodePorts: [number, number], workerConnections = 1024): Promise<Nginx> {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'nembrel-nginx-'));
  const temp = path.join(root, 'tmp');
  fs.mkdirSync(temp, { mode: 0o777 });
  fs.chmodSync(temp, 0o777);
  const example = fs.readFileSync(path.join(__dirname, '..', 'deploy', 'nginx-nembrel.conf'), 'utf8');
  const site = example
    .replace('127.0.0.1:8421', `127.0.0.1:${nodePorts[0]}`)
    .replace('127.0.0.1:8422', `127.0.0.1:${nodePorts[1]}`)
    .replace('listen 127.0.0.1:8420', `listen 127.0.0.1:${port}`);
  fs.writeFileSync(path.join(root, 'site.conf'), site);
  const user = process.getuid?.() === 0 ? 'user nobody nogroup;' : '';
  const temps = ['client_body', 'proxy', 'fastcgi', 'uwsgi', 'scgi'].map((t) => `${t}_temp_path ${temp}/${t};`).join('\n');
  fs.writeFileSync(
    path.join(root, 'nginx.conf'),
    `daemon off;\n${user}\nworker_processes 1;\npid ${root}/nginx.pid;\nerror_log ${root}/error.log;\n` +
      `events { worker_connections ${workerConnections}; }\nhttp {\naccess_log off;\n${temps}\ninclude ${root}/site.conf;\n}\n`,
  );
  const child = spawn('nginx', ['-c', path.join(root, 'nginx.conf'), '-p', root, '-e', path.join(root, 'error.log')], {
    stdio: ['ignore', 'ignore', 'inherit'],
  });
  for (let i = 0; ; i++) {
    const up = await new Promise<boolean>((resolve) => {
      const probe = net.connect(port, '127.0.0.1', () => resolve(true));
      probe.once('error', () => resolve(false));
      probe.once('connect', () => probe.destroy());
    });
    if (up) break;
    if (child.exitCode !== null || i > 100) throw new Error(`nginx did not start: ${fs.readFileSync(path.join(root, 'error.log'), 'utf8')}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  return {
    url: `http://127.0.0.1:${port}`,
    errorLog: path.join(root, 'error.log'),
    stop: () =>
      new Promise<void>((resolve) => {
        const done = () => {
          fs.rmSync(root, { recursive: true, force: true });
          resolve();
        };
        if (child.exitCode !== null) return done();
        child.once('exit', done);
        child.kill('SIGQUIT');
      }),
  };
}

export interface BundledNodes {
  root: string;
  /** The nodes' ports, then `extraPorts` more free ones (for nginx in front, say). */
  ports: number[];
  nodes: ReturnType<typeof nodeProcesses>;
  /** The administrator's sign-in, written by the first node. */
  adminCredentials(): { username: string; password: string };
  stop(): Promise<void>;
}

/**
 * Two processes of the built server bundle sharing PostgreSQL (the suite's cluster `shared`, or
 * one of their own) and a Redis of their own, started one after the other as an operator would;
 * the first creates the administrator.
 */
export async function startBundledNodes(
  name: string,
  shared: string | null | undefined,
  options: { env?: Record<string, string>; extraPorts?: number } = {},
): Promise<BundledNodes> {
  const postgres = shared ? null : await startPostgres();
  const redis = await startRedis();
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'nembrel-server-test-'));
  const bundle = path.join(root, 'dist', 'index.js');
  execFileSync(process.execPath, [path.join(__dirname, '..', 'build.mjs'), bundle], { stdio: 'pipe' });
  const env = {
    NEMBREL_DATABASE_URL: databaseFor(shared ?? postgres!.url, `${root}/${name}`),
    NEMBREL_REDIS_URL: redis.url,
    NEMBREL_LOG_LEVEL: 'info',
    ...options.env,
  };
  const ports: number[] = [];
  for (let i = 0; i < 2 + (options.extraPorts ?? 0); i++) ports.push(await freePort());
  const nodes = nodeProcesses(bundle, (i) => ({ ...env, NEMBREL_PORT: String(ports[i]), NEMBREL_DATA_DIR: path.join(root, `node${i}`) }));
  await nodes.start(0);
  await nodes.start(1);
  return {
    root,
    ports,
    nodes,
    adminCredentials: () => JSON.parse(fs.readFileSync(path.join(root, 'node0', 'admin-credentials.json'), 'utf8')),
    async stop() {
      await nodes.killAll();
      await redis.stop();
      postgres?.stop();
      fs.rmSync(root, { recursive: true, force: true });
    },
  };
}
