#include "nembrel_lib/db/migrations.h"

#include <array>

namespace nembrel::db {
namespace {

constexpr std::string_view kInit = R"sql(
CREATE TABLE project (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  description TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE experiment (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL REFERENCES project(id) ON DELETE CASCADE,
  title TEXT NOT NULL,
  hypothesis TEXT,
  status TEXT NOT NULL DEFAULT 'pianificato'
    CHECK (status IN ('pianificato', 'in_corso', 'concluso', 'archiviato')),
  planned_date TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE note (
  id TEXT PRIMARY KEY,
  experiment_id TEXT NOT NULL REFERENCES experiment(id) ON DELETE CASCADE,
  body TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE note_revision (
  id TEXT PRIMARY KEY,
  note_id TEXT NOT NULL REFERENCES note(id) ON DELETE CASCADE,
  body TEXT NOT NULL,
  created_at TEXT NOT NULL
);
CREATE TABLE dataset (
  id TEXT PRIMARY KEY,
  experiment_id TEXT NOT NULL REFERENCES experiment(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE dataset_version (
  id TEXT PRIMARY KEY,
  dataset_id TEXT NOT NULL REFERENCES dataset(id) ON DELETE CASCADE,
  version_number INTEGER NOT NULL,
  file_name TEXT NOT NULL,
  columns_json TEXT NOT NULL,
  rows_json TEXT NOT NULL,
  row_count INTEGER NOT NULL,
  note TEXT,
  created_at TEXT NOT NULL,
  UNIQUE (dataset_id, version_number)
);
CREATE TABLE visualization (
  id TEXT PRIMARY KEY,
  experiment_id TEXT NOT NULL REFERENCES experiment(id) ON DELETE CASCADE,
  dataset_id TEXT NOT NULL REFERENCES dataset(id) ON DELETE CASCADE,
  locked_version_id TEXT REFERENCES dataset_version(id) ON DELETE SET NULL,
  name TEXT NOT NULL,
  chart_type TEXT NOT NULL,
  config_json TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE attachment (
  id TEXT PRIMARY KEY,
  experiment_id TEXT NOT NULL REFERENCES experiment(id) ON DELETE CASCADE,
  file_name TEXT NOT NULL,
  file_path TEXT NOT NULL,
  mime_type TEXT,
  size_bytes INTEGER,
  created_at TEXT NOT NULL
);
CREATE TABLE tag (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL UNIQUE
);
CREATE TABLE experiment_tag (
  experiment_id TEXT NOT NULL REFERENCES experiment(id) ON DELETE CASCADE,
  tag_id TEXT NOT NULL REFERENCES tag(id) ON DELETE CASCADE,
  PRIMARY KEY (experiment_id, tag_id)
);
CREATE VIRTUAL TABLE search_index USING fts5(
  entity_type,
  entity_id UNINDEXED,
  project_id UNINDEXED,
  title,
  body,
  tokenize = 'porter unicode61'
);
CREATE INDEX idx_experiment_project ON experiment(project_id);
CREATE INDEX idx_note_experiment ON note(experiment_id);
CREATE INDEX idx_dataset_experiment ON dataset(experiment_id);
CREATE INDEX idx_dataset_version_dataset ON dataset_version(dataset_id);
CREATE INDEX idx_visualization_experiment ON visualization(experiment_id);
CREATE INDEX idx_attachment_experiment ON attachment(experiment_id);
)sql";

constexpr std::string_view kConnections = R"sql(
CREATE TABLE server_connection (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  url TEXT NOT NULL,
  username TEXT NOT NULL,
  token_encrypted BLOB NOT NULL,
  created_at TEXT NOT NULL
);
)sql";

constexpr std::string_view kScriptRun = R"sql(
CREATE TABLE script_run (
  id TEXT PRIMARY KEY,
  experiment_id TEXT REFERENCES experiment(id) ON DELETE SET NULL,
  file_path TEXT NOT NULL,
  interpreter TEXT NOT NULL,
  log_path TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'in_corso'
    CHECK (status IN ('in_corso', 'completato', 'errore')),
  started_at TEXT NOT NULL,
  finished_at TEXT
);
CREATE INDEX idx_script_run_experiment ON script_run(experiment_id);
)sql";

constexpr std::string_view kResearchLines = R"sql(
CREATE TABLE research_line (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  description TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
ALTER TABLE project ADD COLUMN research_line_id TEXT REFERENCES research_line(id) ON DELETE CASCADE;
CREATE INDEX idx_project_research_line ON project(research_line_id);
)sql";

// Attachments keep every version of their file inside the store, in chunks small enough to be
// written and read one at a time, so a file of any size never sits in memory whole. The
// `attachment` row of 001 stays as it was and describes the newest version.
constexpr std::string_view kAttachments = R"sql(
CREATE TABLE attachment_version (
  id TEXT PRIMARY KEY,
  attachment_id TEXT NOT NULL REFERENCES attachment(id) ON DELETE CASCADE,
  version_number INTEGER NOT NULL,
  file_name TEXT NOT NULL,
  mime_type TEXT,
  size_bytes INTEGER NOT NULL,
  sha256 TEXT NOT NULL,
  note TEXT,
  search_text TEXT,
  created_at TEXT NOT NULL,
  UNIQUE (attachment_id, version_number)
);
CREATE TABLE attachment_chunk (
  version_id TEXT NOT NULL REFERENCES attachment_version(id) ON DELETE CASCADE,
  chunk_index INTEGER NOT NULL,
  data BLOB NOT NULL,
  PRIMARY KEY (version_id, chunk_index)
);
CREATE INDEX idx_experiment_tag_tag ON experiment_tag(tag_id);
)sql";

// An upload withdrawn by the user before the back end had it whole. The interface names a large
// dataset (or version) before sending it, and "Annulla" may reach us before the table does:
// the id is remembered here so that the late write is refused instead of stored.
constexpr std::string_view kUploadWithdrawn = R"sql(
CREATE TABLE upload_withdrawn (
  id TEXT PRIMARY KEY,
  withdrawn_at TEXT NOT NULL
);
)sql";

// Search as you type: FTS5 keeps ready-made doclists for every one-, two- and three-character
// prefix, so a short prefix reads one list instead of merging every word it begins. The index
// is derived data: it is rebuilt from the old one, row for row with the same rowids (the order
// in which records were indexed, which the newest-first search follows).
constexpr std::string_view kSearchPrefixes = R"sql(
CREATE VIRTUAL TABLE search_index_prefixed USING fts5(
  entity_type,
  entity_id UNINDEXED,
  project_id UNINDEXED,
  title,
  body,
  tokenize = 'porter unicode61',
  prefix = '1 2 3'
);
INSERT INTO search_index_prefixed (rowid, entity_type, entity_id, project_id, title, body)
  SELECT rowid, entity_type, entity_id, project_id, title, body FROM search_index;
DROP TABLE search_index;
ALTER TABLE search_index_prefixed RENAME TO search_index;
)sql";

constexpr std::array<Migration, 7> kMigrations{{
    {"001_init.sql", kInit},
    {"002_connections.sql", kConnections},
    {"003_script_run.sql", kScriptRun},
    {"004_research_lines.sql", kResearchLines},
    {"005_attachments.sql", kAttachments},
    {"006_upload_withdrawn.sql", kUploadWithdrawn},
    {"007_search_prefixes.sql", kSearchPrefixes},
}};

}  // namespace

std::span<const Migration> built_in_migrations() { return kMigrations; }

}  // namespace nembrel::db
