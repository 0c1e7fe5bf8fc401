// The schema's history, one list per database engine. Each entry runs once, in order, inside
// its own transaction; the number of entries applied is kept in SQLite's user_version, and in
// PostgreSQL in the table nembrel_schema. Never edit an entry that has
// shipped: append a new one, so every lab's database moves forward the same way.
export interface Migration {
  readonly name: string;
  readonly sql: string;
}

const roleCheck = `CHECK (role IN ('responsabile','ricercatore','dottorando','tesista','collaboratore_esterno','osservatore'))`;

export const migrations: readonly Migration[] = [
  {
    name: 'initial schema',
    sql: `
      CREATE TABLE users (
        pk INTEGER PRIMARY KEY,
        id TEXT NOT NULL UNIQUE,
        username TEXT NOT NULL COLLATE NOCASE UNIQUE,
        display_name TEXT,
        password_hash TEXT NOT NULL,
        is_admin INTEGER NOT NULL DEFAULT 0 CHECK (is_admin IN (0, 1)),
        created_at TEXT NOT NULL,
        updated_at TEXT NOT NULL
      );

      CREATE TABLE access_tokens (
        token_hash TEXT PRIMARY KEY,
        user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
        created_at TEXT NOT NULL,
        last_used_at TEXT NOT NULL
      ) WITHOUT ROWID;
      CREATE INDEX access_tokens_user ON access_tokens(user_id);

      CREATE TABLE research_lines (
        pk INTEGER PRIMARY KEY,
        id TEXT NOT NULL UNIQUE,
        name TEXT NOT NULL,
        description TEXT,
        created_by TEXT REFERENCES users(id) ON DELETE SET NULL,
        created_at TEXT NOT NULL,
        updated_at TEXT NOT NULL
      );

      CREATE TABLE research_line_members (
        research_line_id TEXT NOT NULL REFERENCES research_lines(id) ON DELETE CASCADE,
        user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
        role TEXT NOT NULL ${roleCheck},
        created_at TEXT NOT NULL,
        PRIMARY KEY (research_line_id, user_id)
      ) WITHOUT ROWID;
      CREATE INDEX research_line_members_user ON research_line_members(user_id);

      CREATE TABLE projects (
        pk INTEGER PRIMARY KEY,
        id TEXT NOT NULL UNIQUE,
        research_line_id TEXT REFERENCES research_lines(id) ON DELETE SET NULL,
        name TEXT NOT NULL,
        description TEXT,
        created_by TEXT REFERENCES users(id) ON DELETE SET NULL,
        created_at TEXT NOT NULL,
        updated_at TEXT NOT NULL
      );
      CREATE INDEX projects_line ON projects(research_line_id);

      CREATE TABLE project_members (
        project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
        user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
        role TEXT NOT NULL ${roleCheck},
        created_at TEXT NOT NULL,
        PRIMARY KEY (project_id, user_id)
      ) WITHOUT ROWID;
      CREATE INDEX project_members_user ON project_members(user_id);

      CREATE TABLE experiments (
        pk INTEGER PRIMARY KEY,
        id TEXT NOT NULL UNIQUE,
        project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
        title TEXT NOT NULL,
        hypothesis TEXT,
        status TEXT NOT NULL CHECK (status IN ('pianificato','in_corso','concluso','archiviato')),
        planned_date TEXT,
        created_by TEXT REFERENCES users(id) ON DELETE SET NULL,
        created_at TEXT NOT NULL,
        updated_at TEXT NOT NULL
      );
      CREATE INDEX experiments_project ON experiments(project_id, updated_at);

      CREATE TABLE notes (
        pk INTEGER PRIMARY KEY,
        id TEXT NOT NULL UNIQUE,
        experiment_id TEXT NOT NULL REFERENCES experiments(id) ON DELETE CASCADE,
        author_id TEXT REFERENCES users(id) ON DELETE SET NULL,
        body TEXT NOT NULL,
        created_at TEXT NOT NULL,
        updated_at TEXT NOT NULL
      );
      CREATE INDEX notes_experiment ON notes(experiment_id, updated_at);

      CREATE TABLE activity (
        pk INTEGER PRIMARY KEY,
        id TEXT NOT NULL UNIQUE,
        project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
        actor_id TEXT REFERENCES users(id) ON DELETE SET NULL,
        kind TEXT NOT NULL,
        target_id TEXT,
        summary TEXT NOT NULL,
        created_at TEXT NOT NULL
      );
      CREATE INDEX activity_project ON activity(project_id, pk);
    `,
  },
];

// PostgreSQL: the same tables and checks. Text compares byte by byte (collation "C"), as
// SQLite does, so timestamps order as text and lists come out in the same order; user names
// are unique regardless of ASCII case, as SQLite's NOCASE makes them.
const text = 'TEXT COLLATE "C"';
const pk = 'pk BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY';

export const postgresMigrations: readonly Migration[] = [
  {
    name: 'initial schema',
    sql: `
      CREATE TABLE users (
        ${pk},
        id ${text} NOT NULL UNIQUE,
        username ${text} NOT NULL,
        display_name ${text},
        password_hash ${text} NOT NULL,
        is_admin INTEGER NOT NULL DEFAULT 0 CHECK (is_admin IN (0, 1)),
        created_at ${text} NOT NULL,
        updated_at ${text} NOT NULL
      );
      CREATE UNIQUE INDEX users_username ON users (lower(username));

      CREATE TABLE access_tokens (
        token_hash ${text} PRIMARY KEY,
        user_id ${text} NOT NULL REFERENCES users(id) ON DELETE CASCADE,
        created_at ${text} NOT NULL,
        last_used_at ${text} NOT NULL
      );
      CREATE INDEX access_tokens_user ON access_tokens(user_id);

      CREATE TABLE research_lines (
        ${pk},
        id ${text} NOT NULL UNIQUE,
        name ${text} NOT NULL,
        description ${text},
        created_by ${text} REFERENCES users(id) ON DELETE SET NULL,
        created_at ${text} NOT NULL,
        updated_at ${text} NOT NULL
      );

      CREATE TABLE research_line_members (
        research_line_id ${text} NOT NULL REFERENCES research_lines(id) ON DELETE CASCADE,
        user_id ${text} NOT NULL REFERENCES users(id) ON DELETE CASCADE,
        role ${text} NOT NULL ${roleCheck},
        created_at ${text} NOT NULL,
        PRIMARY KEY (research_line_id, user_id)
      );
      CREATE INDEX research_line_members_user ON research_line_members(user_id);

      CREATE TABLE projects (
        ${pk},
        id ${text} NOT NULL UNIQUE,
        research_line_id ${text} REFERENCES research_lines(id) ON DELETE SET NULL,
        name ${text} NOT NULL,
        description ${text},
        created_by ${text} REFERENCES users(id) ON DELETE SET NULL,
        created_at ${text} NOT NULL,
        updated_at ${text} NOT NULL
      );
      CREATE INDEX projects_line ON projects(research_line_id);

      CREATE TABLE project_members (
        project_id ${text} NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
        user_id ${text} NOT NULL REFERENCES users(id) ON DELETE CASCADE,
        role ${text} NOT NULL ${roleCheck},
        created_at ${text} NOT NULL,
        PRIMARY KEY (project_id, user_id)
      );
      CREATE INDEX project_members_user ON project_members(user_id);

      CREATE TABLE experiments (
        ${pk},
        id ${text} NOT NULL UNIQUE,
        project_id ${text} NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
        title ${text} NOT NULL,
        hypothesis ${text},
        status ${text} NOT NULL CHECK (status IN ('pianificato','in_corso','concluso','archiviato')),
        planned_date ${text},
        created_by ${text} REFERENCES users(id) ON DELETE SET NULL,
        created_at ${text} NOT NULL,
        updated_at ${text} NOT NULL
      );
      CREATE INDEX experiments_project ON experiments(project_id, updated_at);

      CREATE TABLE notes (
        ${pk},
        id ${text} NOT NULL UNIQUE,
        experiment_id ${text} NOT NULL REFERENCES experiments(id) ON DELETE CASCADE,
        author_id ${text} REFERENCES users(id) ON DELETE SET NULL,
        body ${text} NOT NULL,
        created_at ${text} NOT NULL,
        updated_at ${text} NOT NULL
      );
      CREATE INDEX notes_experiment ON notes(experiment_id, updated_at);

      CREATE TABLE activity (
        ${pk},
        id ${text} NOT NULL UNIQUE,
        project_id ${text} NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
        actor_id ${text} REFERENCES users(id) ON DELETE SET NULL,
        kind ${text} NOT NULL,
        target_id ${text},
        summary ${text} NOT NULL,
        created_at ${text} NOT NULL
      );
      CREATE INDEX activity_project ON activity(project_id, pk);
    `,
  },
];
