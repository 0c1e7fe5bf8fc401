// The schema's history. Each entry runs once, in order, inside its own transaction; the
// number of entries applied is kept in SQLite's user_version. Never edit an entry that has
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
