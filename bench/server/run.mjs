// Collaboration server benchmark (not a test). Run from the repository root after the build:
//
//   (cd server && npm run build) && node bench/server/run.mjs
//
// 1. Live fan-out: 200 Socket.IO clients join one project; notes are created one at a time
//    over HTTP and, for each, the time from sending the request until the last of the 200
//    clients has the "note:created" event is measured. Prints median and p99 (and the same
//    for single deliveries).
// 2. Throughput of GET /api/projects/:id/experiments (25 experiments) against a bare Fastify
//    route that returns the same JSON from memory, measured in the same run with the same
//    load generator; prints requests per second and the ratio.
//
// Both servers run as separate processes so that the load generator does not share their
// event loop. Settings: BENCH_CLIENTS (200), BENCH_NOTES (200), BENCH_SECONDS (3),
// BENCH_CONCURRENCY (32).
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { performance } from 'node:perf_hooks';
import { measureThroughput, requester } from './http.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '..', '..');
const require = createRequire(path.join(root, 'server', 'package.json'));
const { io } = require('socket.io-client');

const CLIENTS = Number(process.env.BENCH_CLIENTS ?? 200);
const NOTES = Number(process.env.BENCH_NOTES ?? 200);
const SECONDS = Number(process.env.BENCH_SECONDS ?? 3);
const CONCURRENCY = Number(process.env.BENCH_CONCURRENCY ?? 32);
const EXPERIMENTS = 25;

const children = [];
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'nembrel-bench-'));
function cleanup() {
  for (const child of children) child.kill('SIGTERM');
  fs.rmSync(scratch, { recursive: true, force: true });
}
process.on('exit', cleanup);

// Starts a child and resolves with the first "url" it prints in a JSON line.
function startChild(args, env = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'inherit'] });
    children.push(child);
    let out = '';
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const match = /"url":"(http:\/\/[^"]+)"/.exec(out);
      if (match) resolve(match[1]);
    });
    child.once('exit', (code) => reject(new Error(`child exited with ${code}`)));
  });
}

const agent = new http.Agent({ keepAlive: true, maxSockets: CONCURRENCY * 2 });
const request = requester(agent);

const quantile = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
const fmt = (ms) => `${ms.toFixed(2)} ms`;


async function main() {
  const dataDir = path.join(scratch, 'data');
  const base = await startChild([path.join(root, 'dist-server', 'index.js')], {
    NEMBREL_PORT: '0',
    NEMBREL_HOST: '127.0.0.1',
    NEMBREL_DATA_DIR: dataDir,
    NEMBREL_LOG_LEVEL: 'info',
  });
  // The server writes the credentials file before it logs the "ready" line with its url.
  const creds = JSON.parse(fs.readFileSync(path.join(dataDir, 'admin-credentials.json'), 'utf8'));
  const { token } = JSON.parse(await request(base, 'POST', '/auth/login', undefined, creds));
  const project = JSON.parse(await request(base, 'POST', '/api/projects', token, { name: 'Bench', description: null }));
  for (let i = 0; i < EXPERIMENTS; i++) {
    await request(base, 'POST', `/api/projects/${project.id}/experiments`, token, {
      title: `Esperimento ${i}`,
      hypothesis: 'Ipotesi di prova con un testo di lunghezza realistica per una scheda',
    });
  }
  const experimentId = JSON.parse(await request(base, 'GET', `/api/projects/${project.id}/experiments`, token))[0].id;

  // --- live fan-out
  const sockets = await Promise.all(
    Array.from(
      { length: CLIENTS },
      () =>
        new Promise((resolve, reject) => {
          const socket = io(base, { auth: { token }, transports: ['websocket'], reconnection: false, forceNew: true });
          socket.once('connect', () =>
            socket.timeout(10_000).emit('project:join', project.id, (err, reply) => (err || !reply.ok ? reject(err ?? new Error(reply.error)) : resolve(socket))),
          );
          socket.once('connect_error', reject);
        }),
    ),
  );
  const allLast = [];
  const allSingle = [];
  const sendNote = async (record) => {
    let pending = CLIENTS;
    let last = 0;
    const arrivals = [];
    let done;
    const finished = new Promise((r) => (done = r));
    const started = performance.now();
    const onNote = () => {
      const t = performance.now() - started;
      arrivals.push(t);
      last = t;
      if (--pending === 0) done();
    };
    for (const s of sockets) s.once('note:created', onNote);
    await request(base, 'POST', `/api/experiments/${experimentId}/notes`, token, { body: 'Nota del benchmark' });
    await finished;
    if (record) {
      allLast.push(last);
      allSingle.push(...arrivals);
    }
  };
  for (let i = 0; i < 20; i++) await sendNote(false);
  for (let i = 0; i < NOTES; i++) await sendNote(true);
  for (const s of sockets) s.close();
  allLast.sort((a, b) => a - b);
  allSingle.sort((a, b) => a - b);

  // --- throughput, nembrel vs bare Fastify, alternating to even out background load
  const listPath = `/api/projects/${project.id}/experiments`;
  const payloadFile = path.join(scratch, 'experiments.json');
  fs.writeFileSync(payloadFile, await request(base, 'GET', listPath, token));
  const bare = await startChild([path.join(here, 'bare-server.mjs'), payloadFile]);
  const rounds = { nembrel: [], bare: [] };
  for (let round = 0; round < 2; round++) {
    rounds.nembrel.push(await measureThroughput(request, base, listPath, token, { seconds: SECONDS, concurrency: CONCURRENCY }));
    rounds.bare.push(await measureThroughput(request, bare, listPath, undefined, { seconds: SECONDS, concurrency: CONCURRENCY }));
  }
  const best = (list) => Math.max(...list);
  const nembrelRps = best(rounds.nembrel);
  const bareRps = best(rounds.bare);

  console.log(`machine: ${os.cpus().length} cores, node ${process.version}`);
  console.log(`live fan-out: ${CLIENTS} clients in one project room, ${NOTES} notes created over HTTP one at a time`);
  console.log(`  until all ${CLIENTS} clients have the event: median ${fmt(quantile(allLast, 0.5))}, p99 ${fmt(quantile(allLast, 0.99))}`);
  console.log(`  single delivery:                      median ${fmt(quantile(allSingle, 0.5))}, p99 ${fmt(quantile(allSingle, 0.99))}`);
  console.log(`throughput GET ${'/api/projects/:id/experiments'} (${EXPERIMENTS} experiments, ${CONCURRENCY} concurrent, best of 2 × ${SECONDS} s)`);
  console.log(`  nembrel server:    ${nembrelRps.toFixed(0)} req/s`);
  console.log(`  bare Fastify route: ${bareRps.toFixed(0)} req/s (baseline, same JSON from memory)`);
  console.log(`  ratio nembrel / bare: ${(nembrelRps / bareRps).toFixed(2)}`);
  agent.destroy();
  process.exit(0);
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
