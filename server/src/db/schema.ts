import type { Generated } from 'kysely';

// The tables as the query builder sees them; the same in SQLite and PostgreSQL. Timestamps
// are RFC 3339 text in both, so answers are the same text whichever database holds them.
export interface Schema {
  users: {
    pk: Generated<number>;
    id: string;
    username: string;
    display_name: string | null;
    password_hash: string;
    is_admin: number;
    created_at: string;
    updated_at: string;
  };
  access_tokens: {
    token_hash: string;
    user_id: string;
    created_at: string;
    last_used_at: string;
  };
  research_lines: {
    pk: Generated<number>;
    id: string;
    name: string;
    description: string | null;
    created_by: string | null;
    created_at: string;
    updated_at: string;
  };
  research_line_members: {
    research_line_id: string;
    user_id: string;
    role: string;
    created_at: string;
  };
  projects: {
    pk: Generated<number>;
    id: string;
    research_line_id: string | null;
    name: string;
    description: string | null;
    created_by: string | null;
    created_at: string;
    updated_at: string;
  };
  project_members: {
    project_id: string;
    user_id: string;
    role: string;
    created_at: string;
  };
  experiments: {
    pk: Generated<number>;
    id: string;
    project_id: string;
    title: string;
    hypothesis: string | null;
    status: string;
    planned_date: string | null;
    created_by: string | null;
    created_at: string;
    updated_at: string;
  };
  notes: {
    pk: Generated<number>;
    id: string;
    experiment_id: string;
    author_id: string | null;
    body: string;
    created_at: string;
    updated_at: string;
  };
  activity: {
    pk: Generated<number>;
    id: string;
    project_id: string;
    actor_id: string | null;
    kind: string;
    target_id: string | null;
    summary: string;
    created_at: string;
  };
}
