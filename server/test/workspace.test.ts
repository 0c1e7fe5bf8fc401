import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { call, client, registerUser, startTestServer, type Client, type TestServer } from './helpers';

// One server for the whole file: the cases below build on a small lab of users, lines and
// projects, the way a real workspace grows.
let env: TestServer;
let admin: Client;
type User = Awaited<ReturnType<typeof registerUser>>;
let lead: User; // creates the line and the project: their "responsabile"
let researcher: User;
let observer: User;
let outsider: User;
let lineId: string;
let projectId: string;

beforeAll(async () => {
  env = await startTestServer();
  admin = client(env.url, env.adminToken);
  lead = await registerUser(env.url, 'lead.test');
  researcher = await registerUser(env.url, 'ricercatrice.test');
  observer = await registerUser(env.url, 'osservatore.test');
  outsider = await registerUser(env.url, 'estraneo.test');
});
afterAll(() => env.close());

const SHAPES = {
  line: ['created_at', 'description', 'id', 'name', 'updated_at'],
  project: ['created_at', 'description', 'id', 'name', 'research_line_id', 'updated_at'],
  experiment: ['created_at', 'hypothesis', 'id', 'planned_date', 'project_id', 'status', 'title', 'updated_at'],
  note: ['author_display_name', 'author_id', 'author_username', 'body', 'created_at', 'experiment_id', 'id', 'project_id', 'updated_at'],
  member: ['display_name', 'id', 'role', 'username'],
  projectMember: ['display_name', 'id', 'inherited', 'role', 'username'],
};

describe('research lines', () => {
  it('creates a line whose creator is its responsabile, listed only for members', async () => {
    const created = await lead.api.post('/api/research-lines', { name: 'Neuroscienze', description: null });
    expect(created.status).toBe(201);
    expect(Object.keys(created.body)).toEqual(SHAPES.line);
    expect(created.body).toMatchObject({ name: 'Neuroscienze', description: null });
    lineId = created.body.id;

    expect((await lead.api.get('/api/research-lines')).body).toEqual([created.body]);
    expect((await outsider.api.get('/api/research-lines')).body).toEqual([]);
    expect((await admin.get('/api/research-lines')).body.map((l: { id: string }) => l.id)).toContain(lineId);

    const members = await lead.api.get(`/api/research-lines/${lineId}/members`);
    expect(members.body).toEqual([{ display_name: null, id: lead.id, role: 'responsabile', username: 'lead.test' }]);
    expect(Object.keys(members.body[0])).toEqual(SHAPES.member);
  });

  it('lets only the responsabile add members, creating unknown users with their password', async () => {
    const path = `/api/research-lines/${lineId}/members`;
    const add = (api: Client, body: object) => api.post(path, body);

    expect(await add(lead.api, { username: researcher.username, password: null, displayName: null, role: 'ricercatore' }))
      .toMatchObject({ status: 201, body: { id: researcher.id, role: 'ricercatore' } });
    // An existing user keeps their own password whatever the inviter typed.
    expect((await add(lead.api, { username: observer.username, password: 'ignorata-123', displayName: 'X', role: 'osservatore' })).status).toBe(201);
    expect((await call(env.url, 'POST', '/auth/login', { body: { username: observer.username, password: observer.password } })).status).toBe(200);
    expect((await call(env.url, 'POST', '/auth/login', { body: { username: observer.username, password: 'ignorata-123' } })).status).toBe(401);

    // A new name needs a password; with one it becomes an account that can sign in.
    expect(await add(lead.api, { username: 'nuova.tesista', password: null, displayName: null, role: 'tesista' }))
      .toMatchObject({ status: 400, body: { error: 'Password obbligatoria per un utente non ancora registrato' } });
    const created = await add(lead.api, { username: 'nuova.tesista', password: 'benvenuta-1', displayName: 'Anna Bianchi', role: 'tesista' });
    expect(created).toMatchObject({ status: 201, body: { username: 'nuova.tesista', display_name: 'Anna Bianchi', role: 'tesista' } });
    expect((await call(env.url, 'POST', '/auth/login', { body: { username: 'nuova.tesista', password: 'benvenuta-1' } })).status).toBe(200);

    const refusals: Array<[Client, object, number, RegExp]> = [
      [researcher.api, { username: 'x.y', password: 'abcdefgh', role: 'ricercatore' }, 403, /Solo un responsabile/],
      [observer.api, { username: 'x.y', password: 'abcdefgh', role: 'ricercatore' }, 403, /Solo un responsabile/],
      [outsider.api, { username: 'x.y', password: 'abcdefgh', role: 'ricercatore' }, 404, /Linea di ricerca non trovata/],
      [lead.api, { username: researcher.username, role: 'ricercatore' }, 409, /già membro/],
      [lead.api, { username: 'x.y', password: 'abcdefgh', role: 'capo' }, 400, /Valore non ammesso per il campo role/],
      [lead.api, { username: 'x.y', password: 'abcdefgh' }, 400, /Campo obbligatorio mancante: role/],
    ];
    for (const [api, body, status, error] of refusals) {
      const reply = await add(api, body);
      expect(reply.status, JSON.stringify(body)).toBe(status);
      expect(reply.body.error).toMatch(error);
    }
    expect((await call(env.url, 'POST', '/auth/login', { body: { username: 'x.y', password: 'abcdefgh' } })).status).toBe(401);
  });

  it('changes line roles but never leaves a line without a responsabile', async () => {
    const path = (id: string) => `/api/research-lines/${lineId}/members/${id}`;
    expect((await lead.api.patch(path(researcher.id), { role: 'dottorando' })).body.role).toBe('dottorando');
    expect((await lead.api.patch(path(researcher.id), { role: 'ricercatore' })).body.role).toBe('ricercatore');
    expect(await lead.api.patch(path(lead.id), { role: 'ricercatore' })).toMatchObject({ status: 409 });
    expect(await researcher.api.patch(path(observer.id), { role: 'responsabile' })).toMatchObject({ status: 403 });
    expect(await lead.api.patch(path(outsider.id), { role: 'tesista' })).toMatchObject({ status: 404 });
  });
});

describe('projects', () => {
  it('creates a project in a line, visible to the line members only', async () => {
    const created = await lead.api.post('/api/projects', { name: 'Memoria di lavoro', description: 'EEG', researchLineId: lineId });
    expect(created.status).toBe(201);
    expect(Object.keys(created.body)).toEqual(SHAPES.project);
    expect(created.body).toMatchObject({ name: 'Memoria di lavoro', description: 'EEG', research_line_id: lineId });
    projectId = created.body.id;

    for (const user of [lead, researcher, observer]) {
      expect((await user.api.get('/api/projects')).body, user.username).toContainEqual(created.body);
    }
    expect((await outsider.api.get('/api/projects')).body).toEqual([]);
  });

  it('creates a project without a line, seen by its creator alone', async () => {
    const created = await outsider.api.post('/api/projects', { name: 'Privato', description: null });
    expect(created).toMatchObject({ status: 201, body: { research_line_id: null } });
    const omitted = await outsider.api.post('/api/projects', { name: 'Senza chiavi' });
    expect(omitted).toMatchObject({ status: 201, body: { research_line_id: null, description: null } });
    expect((await outsider.api.get('/api/projects')).body.map((p: { name: string }) => p.name)).toEqual(['Senza chiavi', 'Privato']);
    expect((await lead.api.get('/api/projects')).body.map((p: { name: string }) => p.name)).not.toContain('Privato');
  });

  it('refuses to place a project in a line the caller may not write in', async () => {
    const cases: Array<[Client, unknown, number]> = [
      [observer.api, lineId, 403],
      [outsider.api, lineId, 404],
      [lead.api, '00000000-0000-4000-8000-000000000000', 404],
      [lead.api, '../../etc/passwd', 404],
      [lead.api, 12, 400],
    ];
    const before = (await admin.get('/api/projects')).body.length;
    for (const [api, researchLineId, status] of cases) {
      expect((await api.post('/api/projects', { name: 'P', description: null, researchLineId })).status).toBe(status);
    }
    expect((await admin.get('/api/projects')).body.length).toBe(before);
  });
});

describe('experiments and notes', () => {
  let experimentId: string;

  it('creates, lists and updates experiments within the four statuses', async () => {
    const created = await researcher.api.post(`/api/projects/${projectId}/experiments`, { title: 'Stroop', hypothesis: null });
    expect(created.status).toBe(201);
    expect(Object.keys(created.body)).toEqual(SHAPES.experiment);
    expect(created.body).toMatchObject({ title: 'Stroop', hypothesis: null, status: 'pianificato', planned_date: null, project_id: projectId });
    experimentId = created.body.id;

    const second = await lead.api.post(`/api/projects/${projectId}/experiments`, { title: 'N-back', hypothesis: 'Carico' });
    const list = await observer.api.get(`/api/projects/${projectId}/experiments`);
    expect(list.body).toEqual([second.body, created.body]);

    const update = { title: 'Stroop 2', hypothesis: 'Interferenza', status: 'concluso', plannedDate: '2025-03-01' };
    const updated = await researcher.api.patch(`/api/experiments/${experimentId}`, update);
    expect(updated.status).toBe(200);
    expect(updated.body).toMatchObject({ id: experimentId, title: 'Stroop 2', hypothesis: 'Interferenza', status: 'concluso', planned_date: '2025-03-01' });
    expect(Object.keys(updated.body)).toEqual(SHAPES.experiment);
    expect((await lead.api.get(`/api/projects/${projectId}/experiments`)).body[0]).toEqual(updated.body);

    // Null clears an optional field, as the desktop client sends it.
    const cleared = await researcher.api.patch(`/api/experiments/${experimentId}`, { ...update, hypothesis: null, plannedDate: null });
    expect(cleared.body).toMatchObject({ hypothesis: null, planned_date: null, status: 'concluso' });
  });

  it('refuses experiment writes by observers and outsiders and bad bodies', async () => {
    const cases: Array<[Client, string, string, unknown, number, RegExp]> = [
      [observer.api, 'POST', `/api/projects/${projectId}/experiments`, { title: 'T' }, 403, /solo la lettura/],
      [outsider.api, 'POST', `/api/projects/${projectId}/experiments`, { title: 'T' }, 404, /Progetto non trovato/],
      [outsider.api, 'GET', `/api/projects/${projectId}/experiments`, undefined, 404, /Progetto non trovato/],
      [lead.api, 'POST', `/api/projects/${projectId}/experiments`, { title: null }, 400, /title deve essere un testo/],
      [lead.api, 'POST', `/api/projects/${projectId}/experiments`, { hypothesis: 'x' }, 400, /mancante: title/],
      [lead.api, 'POST', `/api/projects/${projectId}/experiments`, { title: 'x'.repeat(1001) }, 400, /al massimo 1000/],
      [observer.api, 'PATCH', `/api/experiments/${experimentId}`, { title: 'T', status: 'in_corso' }, 403, /solo la lettura/],
      [outsider.api, 'PATCH', `/api/experiments/${experimentId}`, { title: 'T', status: 'in_corso' }, 404, /Esperimento non trovato/],
      [lead.api, 'PATCH', `/api/experiments/${experimentId}`, { title: 'T', status: 'finito' }, 400, /Valore non ammesso per il campo status/],
      [lead.api, 'PATCH', `/api/experiments/${experimentId}`, { title: 'T', status: 'concluso', plannedDate: 20250301 }, 400, /plannedDate deve essere un testo o null/],
      [lead.api, 'PATCH', '/api/experiments/00000000-0000-4000-8000-000000000000', { title: 'T' }, 404, /Esperimento non trovato/],
    ];
    for (const [api, method, path, body, status, error] of cases) {
      const reply = await (method === 'GET' ? api.get(path) : method === 'POST' ? api.post(path, body) : api.patch(path, body));
      expect(reply.status, `${method} ${path} ${JSON.stringify(body)}`).toBe(status);
      expect(reply.body.error).toMatch(error);
    }
    const titles = (await lead.api.get(`/api/projects/${projectId}/experiments`)).body.map((e: { title: string }) => e.title);
    expect(titles).toEqual(['Stroop 2', 'N-back']);
  });

  it('adds notes, newest first, with their author; observers read only', async () => {
    const path = `/api/experiments/${experimentId}/notes`;
    const first = await researcher.api.post(path, { body: 'Prima sessione\ncompletata' });
    expect(first.status).toBe(201);
    expect(Object.keys(first.body)).toEqual(SHAPES.note);
    expect(first.body).toMatchObject({ body: 'Prima sessione\ncompletata', experiment_id: experimentId, project_id: projectId, author_id: researcher.id, author_username: researcher.username });
    const second = await lead.api.post(path, { body: 'Seconda' });
    expect((await observer.api.get(path)).body).toEqual([second.body, first.body]);

    expect(await observer.api.post(path, { body: 'No' })).toMatchObject({ status: 403 });
    expect(await outsider.api.get(path)).toMatchObject({ status: 404, body: { error: 'Esperimento non trovato' } });
    expect(await lead.api.post(path, { body: 12 })).toMatchObject({ status: 400, body: { error: 'Il campo body deve essere un testo' } });
    expect(await lead.api.post(path, { text: 'campo sbagliato' })).toMatchObject({ status: 400, body: { error: 'Campo obbligatorio mancante: body' } });
    expect((await lead.api.get(path)).body).toHaveLength(2);
  });
});

describe('project members and activity', () => {
  it('lists direct and inherited members; only a responsabile manages them', async () => {
    const path = `/api/projects/${projectId}/members`;
    const members = (await researcher.api.get(path)).body as Array<{ username: string; role: string; inherited: boolean }>;
    expect(Object.keys(members[0]!)).toEqual(SHAPES.projectMember);
    expect(members.map((m) => [m.username, m.role, m.inherited])).toEqual([
      [lead.username, 'responsabile', false],
      ['nuova.tesista', 'tesista', true],
      [observer.username, 'osservatore', true],
      [researcher.username, 'ricercatore', true],
    ]);

    // A project role of their own takes precedence over the line's: this observer may now write.
    const promoted = await lead.api.patch(`${path}/${observer.id}`, { role: 'dottorando' });
    expect(promoted.body).toMatchObject({ id: observer.id, role: 'dottorando', inherited: false });
    expect((await observer.api.post(`/api/projects/${projectId}/experiments`, { title: 'Dell\'osservatore' })).status).toBe(201);

    const guest = await lead.api.post(path, { username: outsider.username, password: null, displayName: null, role: 'collaboratore_esterno' });
    expect(guest).toMatchObject({ status: 201, body: { id: outsider.id, role: 'collaboratore_esterno', inherited: false } });
    expect((await outsider.api.get('/api/projects')).body.map((p: { id: string }) => p.id)).toContain(projectId);

    const refusals: Array<[Client, string, string, object, number]> = [
      [researcher.api, 'POST', path, { username: 'z.z', password: 'abcdefgh', role: 'tesista' }, 403],
      [outsider.api, 'PATCH', `${path}/${researcher.id}`, { role: 'osservatore' }, 403],
      [lead.api, 'POST', path, { username: outsider.username, role: 'tesista' }, 409],
      [lead.api, 'PATCH', `${path}/${lead.id}`, { role: 'ricercatore' }, 409],
      [lead.api, 'PATCH', `${path}/00000000-0000-4000-8000-000000000000`, { role: 'tesista' }, 404],
      [lead.api, 'PATCH', `${path}/${researcher.id}`, { role: 'amministratore' }, 400],
    ];
    for (const [api, method, url, body, status] of refusals) {
      const reply = method === 'POST' ? await api.post(url, body) : await api.patch(url, body);
      expect(reply.status, `${method} ${url} ${JSON.stringify(body)}`).toBe(status);
    }
    // The administrator manages every project without being a member.
    expect((await admin.patch(`${path}/${researcher.id}`, { role: 'osservatore' })).body.role).toBe('osservatore');
  });

  it('reports the project activity newest first', async () => {
    const reply = await outsider.api.get(`/api/projects/${projectId}/activity`);
    expect(reply.status).toBe(200);
    const kinds = reply.body.map((a: { kind: string }) => a.kind);
    expect(kinds[0]).toBe('member.role_changed');
    expect(kinds.at(-1)).toBe('project.created');
    expect(kinds).toEqual(expect.arrayContaining(['experiment.created', 'experiment.updated', 'note.created', 'member.added']));
    const times = reply.body.map((a: { created_at: string }) => a.created_at);
    expect([...times].sort().reverse()).toEqual(times);
    expect(reply.body[0]).toMatchObject({ actor_username: 'admin', project_id: projectId, target_id: researcher.id });
    const summaries = reply.body.map((a: { summary: string }) => a.summary);
    expect(summaries).toContain('Esperimento "Stroop 2" aggiornato (stato: pianificato → concluso)');

    expect((await outsider.api.get(`/api/projects/${projectId}/activity?limit=2`)).body).toHaveLength(2);
    expect((await lead.api.get(`/api/projects/${projectId}/activity?limit=-1`)).status).toBe(400);
    const stranger = await registerUser(env.url);
    expect((await stranger.api.get(`/api/projects/${projectId}/activity`)).status).toBe(404);
  });
});

describe('line responsabili and member removal', () => {
  it("keeps a line's responsabile in charge of every project of the line, whoever created it", async () => {
    const created = await researcher.api.post('/api/projects', { name: 'Del ricercatore', researchLineId: lineId });
    const path = `/api/projects/${created.body.id}/members`;
    expect(await researcher.api.patch(`${path}/${lead.id}`, { role: 'osservatore' }))
      .toMatchObject({ status: 409, body: { error: 'Un responsabile della linea di ricerca resta responsabile in tutti i suoi progetti' } });
    expect((await researcher.api.post(path, { username: lead.username, role: 'tesista' })).status).toBe(409);
    expect((await researcher.api.get(path)).body).toContainEqual(expect.objectContaining({ id: lead.id, role: 'responsabile' }));
    expect((await lead.api.post(path, { username: observer.username, role: 'tesista' })).status).toBe(201);
    expect((await lead.api.delete(`${path}/${observer.id}`)).body).toEqual({ ok: true });
  });

  it('removes members from projects and lines, never the last responsabile nor an inherited role', async () => {
    const projectPath = `/api/projects/${projectId}/members`;
    const linePath = `/api/research-lines/${lineId}/members`;
    const newcomer = await registerUser(env.url);
    expect((await lead.api.post(projectPath, { username: newcomer.username, role: 'ricercatore' })).status).toBe(201);
    expect((await newcomer.api.get(`/api/projects/${projectId}`)).status).toBe(200);

    const refusals: Array<[Client, string, number]> = [
      [newcomer.api, `${projectPath}/${lead.id}`, 403],
      [lead.api, `${projectPath}/${lead.id}`, 409],
      [lead.api, `${projectPath}/00000000-0000-4000-8000-000000000000`, 404],
      [lead.api, `${linePath}/${lead.id}`, 409],
      [newcomer.api, `${linePath}/${researcher.id}`, 404],
    ];
    for (const [api, url, status] of refusals) expect((await api.delete(url)).status, url).toBe(status);

    expect((await lead.api.delete(`${projectPath}/${newcomer.id}`)).body).toEqual({ ok: true });
    expect((await newcomer.api.get(`/api/projects/${projectId}`)).status).toBe(404);
    const activity = (await lead.api.get(`/api/projects/${projectId}/activity?limit=1`)).body;
    expect(activity[0]).toMatchObject({ kind: 'member.removed', target_id: newcomer.id });

    // A member who reaches the project through the line leaves with the line.
    const lineMember = await registerUser(env.url);
    expect((await lead.api.post(linePath, { username: lineMember.username, role: 'ricercatore' })).status).toBe(201);
    expect((await lead.api.delete(`${projectPath}/${lineMember.id}`)).status).toBe(409);
    expect((await admin.delete(`${linePath}/${lineMember.id}`)).body).toEqual({ ok: true });
    expect((await lineMember.api.get(`/api/projects/${projectId}`)).status).toBe(404);
  });
});
