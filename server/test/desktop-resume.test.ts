import { spawn, type ChildProcess } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import { call, client, until } from './helpers';
import { startBundledNodes, type BundledNodes } from './services';

// The desktop application itself (`nembrel stdio`, its own Socket.IO client) following a
// project on a node that restarts: it must resume its session there and hand on, as
// "remote-event"s, every note raised (through another node) while it was away.
const binary = process.env.NEMBREL_BINARY ?? path.join(__dirname, '..', '..', 'build', 'nembrel');

let cluster: BundledNodes;
let desktop: ChildProcess | null = null;

// `nembrel stdio`: commands as JSON lines in, answers and events as JSON lines out.
function startDesktop() {
  const home = path.join(cluster.root, 'desktop');
  const child = spawn(binary, ['stdio'], {
    env: { ...process.env, XDG_DATA_HOME: `${home}/data`, XDG_CONFIG_HOME: `${home}/config`, NEMBREL_KEYRING: 'file' },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  desktop = child;
  const answers = new Map<number, (line: { ok: boolean; result?: unknown; error?: string }) => void>();
  const events: Array<{ event: string; payload: { body?: string } | null }> = [];
  readline.createInterface({ input: child.stdout! }).on('line', (text) => {
    const line = JSON.parse(text);
    if (line.event === 'remote-event') events.push(line.payload);
    else if (typeof line.id === 'number') answers.get(line.id)?.(line);
  });
  let next = 1;
  const command = (cmd: string, input: Record<string, unknown>) =>
    new Promise<any>((resolve, reject) => {
      const id = next++;
      answers.set(id, (line) => (line.ok ? resolve(line.result) : reject(new Error(`${cmd}: ${line.error}`))));
      child.stdin!.write(`${JSON.stringify({ id, cmd, args: { input } })}\n`);
    });
  return { command, events };
}


describe.skipIf(!fs.existsSync(binary))('the desktop application', () => {
  beforeAll(async () => {
    cluster = await startBundledNodes('desktop-resume', inject('postgresUrl'));
  }, 120_000);

  afterAll(async () => {
    desktop?.stdin?.end();
    desktop?.kill('SIGKILL');
    await cluster?.stop();
  }, 30_000);

  it('resumes on its node after a restart without losing a remote-event', async () => {
    const [a, b] = cluster.ports.map((p) => `http://127.0.0.1:${p}`) as [string, string];
    const creds = cluster.adminCredentials();
    const token = (await call(b, 'POST', '/auth/login', { body: creds })).body.token as string;
    const api = client(b, token);
    const project = (await api.post('/api/projects', { name: 'Laboratorio', description: null })).body;
    const experiment = (await api.post(`/api/projects/${project.id}/experiments`, { title: 'E' })).body;
    const note = async (body: string) => expect((await api.post(`/api/experiments/${experiment.id}/notes`, { body })).status).toBe(201);

    const { command, events } = startDesktop();
    const connection = await command('connections_login', { name: 'A', url: a, username: creds.username, password: creds.password });
    await command('connections_subscribe_project', { connectionId: connection.id, projectId: project.id });
    // The join completes on the server after the command returns: note until one arrives.
    for (let i = 0; events.length === 0; i++) {
      await note(`prima ${i}`);
      await until(() => events.length > 0, 'the first note', 1000).catch(() => undefined);
    }
    const seen = events.length;

    // A graceful stop keeps the session; notes go on through the other node meanwhile.
    expect(await cluster.nodes.stop(0, 'SIGTERM')).toBe(0);
    const sent: string[] = [];
    for (let i = 0; i < 3; i++) await note((sent.push(`mentre ${i}`), sent.at(-1)!));
    await cluster.nodes.start(0);
    for (let i = 0; i < 3; i++) await note((sent.push(`dopo ${i}`), sent.at(-1)!));
    await until(() => events.some((e) => e.payload?.body === sent.at(-1)), 'the last note');
    const after = events.slice(seen);
    expect(after.map((e) => e.event)).not.toContain('project:resync');
    expect(after.map((e) => e.payload?.body)).toEqual(sent);
  }, 90_000);
});
