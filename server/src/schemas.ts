import { MIN_PASSWORD_LENGTH } from './auth/passwords';
import { EXPERIMENT_STATUSES, ROLES } from './roles';

// JSON schemas shared by the routes. Request schemas bound every string so that no field can
// carry megabytes; response schemas fix the keys each kind of object has (and let Fastify
// serialise them quickly). Properties are listed in ascending key order, the order the
// desktop application writes its own JSON in.

const nullable = (schema: Record<string, unknown>) => ({ ...schema, type: [schema.type as string, 'null'] });
const text = (max: number) => ({ type: 'string', maxLength: max });

// Texts are stored as given, empty ones included: the desktop application keeps names,
// titles and note bodies without trimming or checking for emptiness, and its project upload
// must not stop half-way on a record it accepted itself. Its forms trim and refuse empty
// input before they send anything. The limits are generous for hand-written text and keep
// any one request small.
// A note holds a long hand-written text (some fifty pages), not a data file: those belong in
// datasets. The bound keeps a project's lists readable by every client.
export const NOTE_MAX_CHARS = 100_000;

export const fields = {
  name: text(500),
  description: nullable(text(20_000)),
  title: text(1000),
  hypothesis: nullable(text(20_000)),
  status: { type: 'string', enum: EXPERIMENT_STATUSES },
  // Kept as text: the desktop application stores the planned date without parsing it and
  // uploads it unchanged, so any short text must round-trip.
  plannedDate: nullable(text(64)),
  body: text(NOTE_MAX_CHARS),
  username: { type: 'string', pattern: '^[A-Za-z0-9._@-]{1,64}$' },
  password: { type: 'string', minLength: MIN_PASSWORD_LENGTH, maxLength: 1024 },
  optionalPassword: nullable(text(1024)),
  displayName: nullable(text(200)),
  role: { type: 'string', enum: ROLES },
  id: nullable(text(100)),
} as const;

export function body(properties: Record<string, unknown>, required: string[] = []) {
  return { type: 'object', properties, required } as const;
}

const str = { type: 'string' } as const;
const strOrNull = { type: ['string', 'null'] } as const;

function object(properties: Record<string, unknown>) {
  return { type: 'object', properties, required: Object.keys(properties), additionalProperties: false } as const;
}

export const errorReply = object({ error: str });

export const replies = {
  token: object({ token: str }),
  ok: object({ ok: { type: 'boolean' } }),
  user: object({ display_name: strOrNull, id: str, is_admin: { type: 'boolean' }, username: str }),
  researchLine: object({ created_at: str, description: strOrNull, id: str, name: str, updated_at: str }),
  project: object({
    created_at: str,
    description: strOrNull,
    id: str,
    name: str,
    research_line_id: strOrNull,
    updated_at: str,
  }),
  experiment: object({
    created_at: str,
    hypothesis: strOrNull,
    id: str,
    planned_date: strOrNull,
    project_id: str,
    status: str,
    title: str,
    updated_at: str,
  }),
  note: object({
    author_display_name: strOrNull,
    author_id: strOrNull,
    author_username: strOrNull,
    body: str,
    created_at: str,
    experiment_id: str,
    id: str,
    project_id: str,
    updated_at: str,
  }),
  member: object({ display_name: strOrNull, id: str, role: str, username: str }),
  projectMember: object({ display_name: strOrNull, id: str, inherited: { type: 'boolean' }, role: str, username: str }),
  activity: object({
    actor_display_name: strOrNull,
    actor_id: strOrNull,
    actor_username: strOrNull,
    created_at: str,
    id: str,
    kind: str,
    project_id: str,
    summary: str,
    target_id: strOrNull,
  }),
};

export const listOf = (item: unknown) => ({ type: 'array', items: item }) as const;

// Response map for a route: the success shape plus the error object for every refusal.
export function responses(success: Record<number, unknown>) {
  return { ...success, '4xx': errorReply, '5xx': errorReply };
}
