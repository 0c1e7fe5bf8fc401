// Collaboration server benchmark for several nodes (not a test). Run from the repository root:
//
//   node bench/server/cluster.mjs
//
// Two nodes behind nginx, sharing PostgreSQL and Redis, all on 127.0.0.1, started with the
// same helpers as the server's tests. BENCH_CLIENTS Socket.IO clients (1,000) connect through
// nginx (which spreads them over both nodes) and follow BENCH_PROJECTS projects (10). Notes are
// created over HTTP through nginx at a steady rate (BENCH_RATE per second, 20) for
// BENCH_SECONDS (45). Measured:
//  - delivery: for each note, the time from sending its request until every client of the
//    project has the event (median, p99), over the notes raised while no node was down;
//  - a graceful stop (SIGTERM) of one node a third into the run, then, once it is back, the
//    loss (SIGKILL) of the other two thirds in: events lost, meaning events a client never
//    received although it was not told to reload (goal 0), events missed by clients that were
//    told to reload, and the time until all the node's clients are following again;
//  - GET /api/projects/:id/experiments throughput on the same data: a PostgreSQL node of the
//    cluster (no list cache, as with Redis), a PostgreSQL node alone, and a SQLite node alone.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { performance } from 'node:perf_hooks';
import { measureThroughput, requester } from './http.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '..', '..');
const serverDir = path.join(root, 'server');
const require = createRequire(path.join(serverDir, 'package.json'));
const { io } = require('socket.io-client');
const { build } = require('esbuild');

const CLIENTS = Number(process.env.BENCH_CLIENTS ?? 1000);
const PROJECTS = Number(process.env.BENCH_PROJECTS ?? 10);
const RATE = Number(process.env.BENCH_RATE ?? 20);
const SECONDS = Number(process.env.BENCH_SECONDS ?? 45);
const THROUGHPUT_SECONDS = Number(process.env.BENCH_THROUGHPUT_SECONDS ?? 3);
const CONCURRENCY = Number(process.env.BENCH_CONCURRENCY ?? 32);
const EXPERIMENTS = 25;

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'nembrel-bench-cluster-'));
const cleanups = [];
const children = new Set();
process.on('exit', () => {
  for (const child of children) child.kill('SIGKILL');
  fs.rmSync(scratch, { recursive: true, force: true });
});

// The tests' service helpers are TypeScript: bundle them for this run.
async function loadServices() {
  const outfile = path.join(scratch, 'services.mjs');
  await build({
    entryPoints: [path.join(serverDir, 'test', 'services.ts')],
    bundle: true,
    platform: 'node',
    format: 'esm',
    outfile,
    define: { __dirname: JSON.stringify(path.join(serverDir, 'test')) },
    logLevel: 'error',
  });
  return import(pathToFileURL(outfile).href);
}

const agent = new http.Agent({ keepAlive: true, maxSockets: 64 });
const request = requester(agent);

let services;
// A node, stopped at exit whatever happens.
function startNode(bundle, env) {
  const node = services.startNodeProcess(bundle, env);
  children.add(node.child);
  node.child.once('exit', () => children.delete(node.child));
  return node.ready;
}
const stop = (child, signal) => services.stopProcess(child, signal);

const quantile = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
const ms = (v) => (v === undefined ? 'n/a' : `${v.toFixed(1)} ms`);
const progress = (what) => process.stderr.write(`[${new Date().toISOString().slice(11, 19)}] ${what}\n`);
const sleep = (t) => new Promise((r) => setTimeout(r, t));

async function seed(base, token, count) {
  const projects = [];
  for (let p = 0; p < count; p++) {
    const project = JSON.parse(await request(base, 'POST', '/api/projects', token, { name: `Progetto ${p}`, description: null }));
    let first;
    for (let i = 0; i < EXPERIMENTS; i++) {
      const e = JSON.parse(
        await request(base, 'POST', `/api/projects/${project.id}/experiments`, token, {
          title: `Esperimento ${i}`,
          hypothesis: 'Ipotesi di prova con un testo di lunghezza realistica per una scheda',
        }),
      );
      first ??= e;
    }
    projects.push({ id: project.id, experimentId: first.id });
  }
  return projects;
}

async function login(base, dataDir) {
  const creds = JSON.parse(fs.readFileSync(path.join(dataDir, 'admin-credentials.json'), 'utf8'));
  return JSON.parse(await request(base, 'POST', '/auth/login', undefined, creds)).token;
}


// A client as the desktop runs it: WebSocket only, reconnects, follows its project again
// when its session was not resumed (the desktop reloads the project view then).
function follow(url, token, project, index) {
  const client = { index, project, received: new Map(), drops: 0, reloads: 0, downSince: null, backAt: [], node: null };
  const socket = io(url, { auth: { token }, transports: ['websocket'], forceNew: true, reconnectionDelay: 100, reconnectionDelayMax: 1000 });
  client.socket = socket;
  socket.on('note:created', (note) => {
    if (!client.received.has(note.body)) client.received.set(note.body, performance.now());
  });
  socket.on('disconnect', () => {
    client.drops += 1;
    client.downSince = performance.now();
    client.following = false;
  });
  const back = () => {
    client.following = true;
    if (client.downSince !== null) client.backAt.push({ down: client.downSince, up: performance.now(), recovered: socket.recovered });
    client.downSince = null;
  };
  socket.on('connect', () => {
    if (client.downSince !== null && socket.recovered) return back();
    if (client.downSince !== null) client.reloads += 1;
    socket.timeout(20_000).emit('project:join', project.id, (err, reply) => {
      if (err || !reply?.ok) return socket.disconnect().connect();
      back();
    });
  });
  return client;
}

async function main() {
  services = await loadServices();
  progress('starting PostgreSQL, Redis, two nodes and nginx');
  const postgres = await services.startPostgres();
  cleanups.push(() => postgres.stop());
  const redis = await services.startRedis();
  cleanups.push(() => redis.stop());
  const bundle = path.join(scratch, 'dist', 'index.js');
  execFileSync(process.execPath, [path.join(serverDir, 'build.mjs'), bundle], { stdio: 'pipe' });
  const clusterDb = services.databaseFor(postgres.url, `${scratch}/cluster`);
  const ports = [await services.freePort(), await services.freePort(), await services.freePort()];
  const nodeEnv = (i) => ({
    NEMBREL_PORT: String(ports[i]),
    NEMBREL_DATA_DIR: path.join(scratch, `node${i}`),
    NEMBREL_DATABASE_URL: clusterDb,
    NEMBREL_REDIS_URL: redis.url,
    NEMBREL_TRUST_PROXY: '127.0.0.1',
    NEMBREL_LOG_LEVEL: 'info',
    NEMBREL_REGISTRATION: 'closed',
  });
  const nodes = [await startNode(bundle, nodeEnv(0)), await startNode(bundle, nodeEnv(1))];
  const nginx = await services.startNginx(ports[2], [ports[0], ports[1]], 4 * CLIENTS + 256);
  cleanups.push(() => nginx.stop());
  const token = await login(nginx.url, path.join(scratch, 'node0'));
  const projects = await seed(nginx.url, token, PROJECTS);

  progress(`connecting ${CLIENTS} clients`);
  // --- clients, connected in batches so that the handshakes do not all queue at once
  const clients = [];
  for (let i = 0; i < CLIENTS; i++) {
    // nginx sends connections to the nodes in turn: neighbours follow the same project, so
    // every project has clients on both nodes.
    clients.push(follow(nginx.url, token, projects[Math.floor((i * PROJECTS) / CLIENTS)], i));
    if (i % 50 === 49) await sleep(100);
  }
  const connectStart = performance.now();
  while (!clients.every((c) => c.following)) {
    if (performance.now() - connectStart > 120_000) throw new Error('clients did not all connect');
    await sleep(50);
  }

  progress('notes at a steady rate; one node stopped, then one killed');
  // --- steady notes, a node stopped and one killed during the run
  const notes = []; // { body, project, sent, status }
  const failovers = [];
  let n = 0;
  const started = performance.now();
  const deadline = started + SECONDS * 1000;
  const failover = async (which, signal) => {
    const before = clients.map((c) => c.drops);
    const at = performance.now();
    await stop(nodes[which], signal);
    const stopped = performance.now();
    // The node's clients: those that lost their connection by the time it was gone.
    await sleep(500);
    const moved = clients.filter((c, i) => c.drops > before[i]);
    while (!moved.every((c) => c.following) && performance.now() - at < 60_000) await sleep(10);
    const lastBack = Math.max(...moved.map((c) => (c.following ? c.backAt.at(-1)?.up : undefined) ?? Infinity));
    failovers.push({
      which,
      signal,
      at,
      exitMs: stopped - at,
      moved: moved.length,
      recovered: moved.filter((c) => c.backAt.at(-1)?.recovered).length,
      allBackMs: lastBack - at,
      end: performance.now(),
    });
  };
  const plan = [
    { at: started + (SECONDS * 1000) / 3, run: () => failover(0, 'SIGTERM').then(async () => (nodes[0] = await startNode(bundle, nodeEnv(0)))) },
    { at: started + (2 * SECONDS * 1000) / 3, run: () => failover(1, 'SIGKILL') },
  ];
  const planned = [];
  const sends = [];
  while (performance.now() < deadline) {
    const due = started + (n * 1000) / RATE;
    const wait = due - performance.now();
    if (wait > 0) await sleep(wait);
    for (const step of plan) if (!step.started && performance.now() >= step.at) (step.started = true), planned.push(step.run());
    const project = projects[n % PROJECTS];
    const note = { body: `nota ${n}`, project, sent: performance.now(), status: 'pending' };
    notes.push(note);
    sends.push(
      request(nginx.url, 'POST', `/api/experiments/${project.experimentId}/notes`, token, { body: note.body }).then(
        () => (note.status = 'created'),
        (err) => ((note.status = 'failed'), (note.error = err.message)),
      ),
    );
    n += 1;
  }
  await Promise.all(sends);
  await Promise.all(planned);
  // Let the last deliveries arrive.
  const settle = performance.now();
  while (performance.now() - settle < 5000) {
    const complete = notes.every((note) => note.status !== 'created' || clients.every((c) => c.project !== note.project || c.received.has(note.body)));
    if (complete) break;
    await sleep(50);
  }

  // --- figures
  const windows = failovers.map((f) => [f.at, f.end]);
  const duringFailover = (t) => windows.some(([a, b]) => t >= a - 200 && t <= b + 200);
  const latencies = [];
  let lost = 0;
  let missedTold = 0;
  let missedAway = 0;
  const lostNotes = new Set();
  for (const note of notes) {
    if (note.status !== 'created') continue;
    const followers = clients.filter((c) => c.project === note.project);
    let last = 0;
    let complete = true;
    for (const c of followers) {
      const t = c.received.get(note.body);
      if (t === undefined) {
        complete = false;
        // Missed by a client whose session could not be resumed later on: it was told, and its
        // reload shows the note.
        const told = c.backAt.some((b) => !b.recovered && b.up >= note.sent);
        if (told) missedTold += 1;
        else if (c.downSince !== null && note.sent >= c.downSince - 1000) missedAway += 1;
        else (lost += 1), lostNotes.add(note.body);
      } else last = Math.max(last, t - note.sent);
    }
    if (complete && !duringFailover(note.sent)) latencies.push(last);
  }
  latencies.sort((a, b) => a - b);
  const failed = notes.filter((note) => note.status === 'failed');

  const notFollowing = clients.filter((c) => !c.following).length;
  progress('list throughput');
  // --- list throughput on the same data: the cluster's node, a PostgreSQL node alone, SQLite alone
  for (const child of [...nodes]) await stop(child, 'SIGTERM');
  for (const c of clients) c.socket.close();
  const single = async (name, env) => {
    const port = await services.freePort();
    const dataDir = path.join(scratch, name);
    const child = await startNode(bundle, { NEMBREL_PORT: String(port), NEMBREL_DATA_DIR: dataDir, NEMBREL_LOG_LEVEL: 'info', ...env });
    const base = `http://127.0.0.1:${port}`;
    return { child, base, token: await login(base, dataDir) };
  };
  const measured = [
    ['PostgreSQL, cluster node (Redis, no list cache)', () => single('pgnode', { NEMBREL_DATABASE_URL: services.databaseFor(postgres.url, `${scratch}/list`), NEMBREL_REDIS_URL: redis.url })],
    ['PostgreSQL, single node (list cache)', () => single('pgsingle', { NEMBREL_DATABASE_URL: services.databaseFor(postgres.url, `${scratch}/list2`) })],
    ['SQLite, single node (list cache)', () => single('sqlite', {})],
  ];
  // All three run at once and are measured in turn, twice, to even out the machine's other load.
  const servers = [];
  for (const [label, start] of measured) {
    const server = await start();
    const [project] = await seed(server.base, server.token, 1);
    servers.push({ label, server, path: `/api/projects/${project.id}/experiments`, rps: [] });
  }
  for (let round = 0; round < 2; round++) {
    for (const s of servers) s.rps.push(await measureThroughput(request, s.server.base, s.path, s.server.token, { seconds: THROUGHPUT_SECONDS, concurrency: CONCURRENCY }));
  }
  for (const s of servers) await stop(s.server.child, 'SIGTERM');
  const results = servers.map((s) => [s.label, Math.max(...s.rps)]);

  console.log(`machine: ${os.cpus().length} cores, node ${process.version}, load before figures: ${os.loadavg().map((l) => l.toFixed(2)).join(' ')}`);
  console.log(`cluster: 2 nodes behind nginx, PostgreSQL 15, Redis; ${CLIENTS} clients over ${PROJECTS} projects; ${n} notes at ${RATE}/s over ${SECONDS} s`);
  console.log(`  delivery until every client of the project has the note (${latencies.length} notes outside failovers): median ${ms(quantile(latencies, 0.5))}, p99 ${ms(quantile(latencies, 0.99))}, max ${ms(latencies.at(-1))}`);
  for (const f of failovers) {
    console.log(
      `  ${f.signal} of node ${f.which}: it exited after ${ms(f.exitMs)}; ${f.moved} clients moved, ${f.recovered} resumed their session, ` +
        `${f.moved - f.recovered} were told to reload; all following again after ${ms(f.allBackMs)}`,
    );
  }
  console.log(`  events lost (a client neither received it nor was told to reload): ${lost}${lostNotes.size ? ` (${[...lostNotes].slice(0, 10).join(', ')})` : ''}`);
  console.log(`  events missed by clients told to reload: ${missedTold}; by clients still away at the end: ${missedAway}`);
  console.log(`  clients not following at the end: ${notFollowing}`);
  console.log(`  note requests that failed: ${failed.length}${failed.length ? ` (${failed[0].error.split('\n')[0]})` : ''}`);
  console.log(`throughput GET /api/projects/:id/experiments (${EXPERIMENTS} experiments, ${CONCURRENCY} concurrent, best of 2 × ${THROUGHPUT_SECONDS} s)`);
  for (const [label, rps] of results) console.log(`  ${label}: ${rps.toFixed(0)} req/s`);
  const sqlite = results.at(-1)[1];
  for (const [label, rps] of results.slice(0, -1)) console.log(`  ratio ${label} / SQLite: ${(rps / sqlite).toFixed(2)}`);
}

async function finish() {
  agent.destroy();
  for (const cleanup of cleanups.reverse()) {
    try {
      await cleanup();
    } catch {
      // best effort
    }
  }
  process.exit();
}

// Interrupted, it still stops the database, Redis and nginx it started.
for (const signal of ['SIGINT', 'SIGTERM']) process.once(signal, () => ((process.exitCode = 1), void finish()));
main().then(finish, (err) => {
  console.error(err);
  process.exitCode = 1;
  void finish();
});
