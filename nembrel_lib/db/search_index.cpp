/*
 * Keeps the full-text table in step with the records on one connection and gives it a custom
 * ranking function. install runs a batch of TEMP triggers that copy inserts and updates of
 * experiments, notes, datasets and attachments into search_index and queue every deletion in a
 * temp table; it then registers the ranking function through FTS5's own API. flush later removes
 * the queued rows from the index in one join and empties the queue. Both must run on the same
 * connection, since TEMP tables and triggers exist only there.
 */
#include "nembrel_lib/db/search_index.h"

#include <vector>

namespace nembrel::db::search_index {
namespace {

// BM25 with every phrase counted as equally rare (the same k1 and b as FTS5's bm25()), negated
// so that ascending order is best first, like FTS5's rank. For one phrase this orders the rows
// exactly as bm25() does; it only skips bm25()'s first pass, which counts every row each phrase
// matches in the whole table. Reads only the current row: its instances and its size.
void rank_local(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* out, int,
                sqlite3_value**) {
  // k1 sets how quickly repeated hits of one phrase stop adding score; b sets how strongly the
  // row's length relative to the average lowers it.
  constexpr double k1 = 1.2, b = 0.75;
  int instances = 0, row_tokens = 0;
  sqlite3_int64 rows = 0, all_tokens = 0;
  // Column -1 means all columns together, for this row and for the whole table. Any failed read
  // makes the SQL call fail rather than return a score of zero.
  if (api->xInstCount(fts, &instances) != SQLITE_OK ||
      api->xColumnSize(fts, -1, &row_tokens) != SQLITE_OK ||
      api->xRowCount(fts, &rows) != SQLITE_OK ||
      api->xColumnTotalSize(fts, -1, &all_tokens) != SQLITE_OK) {
    sqlite3_result_error(out, "nembrel_rank_local: the row could not be read", -1);
    return;
  }
  // One counter per query phrase. An instance whose xInst call fails or whose phrase index falls
  // outside the list is skipped rather than counted.
  std::vector<int> frequency(static_cast<size_t>(api->xPhraseCount(fts)), 0);
  for (int i = 0; i < instances; ++i) {
    int phrase = 0, column = 0, offset = 0;
    if (api->xInst(fts, i, &phrase, &column, &offset) == SQLITE_OK && phrase >= 0 &&
        static_cast<size_t>(phrase) < frequency.size()) {
      ++frequency[static_cast<size_t>(phrase)];
    }
  }
  // An empty table falls back to 1.0 so the division stays defined. Example: 10 rows and 200
  // tokens give an average of 20, and a row of 40 tokens gives norm = 1.2 × (0.25 + 0.75 × 2) =
  // 2.1.
  const double average = rows > 0 && all_tokens > 0 ? double(all_tokens) / double(rows) : 1.0;
  const double norm = k1 * (1.0 - b + b * double(row_tokens) / average);
  double score = 0;
  // Each phrase adds a term that grows with f but stays below k1 + 1, and a phrase with no hits
  // adds nothing; there is no rarity factor. Continuing the example, 3 hits give 3 × 2.2 / 5.1 ≈
  // 1.294.
  for (int f : frequency) score += double(f) * (k1 + 1.0) / (double(f) + norm);
  // The score is negated so that ascending order puts the best row first, giving about -1.294 in
  // the example.
  sqlite3_result_double(out, -score);
}

// FTS5 hands out its API only through a pointer bound to "SELECT fts5(?1)".
Status register_rank_local(Connection& conn) {
  fts5_api* api = nullptr;
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(conn.handle(), "SELECT fts5(?1)", -1, &raw, nullptr) != SQLITE_OK)
    return fail(ErrorKind::Store, conn.error_message());
  // The statement is prepared directly rather than through the cache, and this owner finalizes it
  // on every return path.
  StatementPtr stmt(raw);
  // fts5() writes the API pointer into `api` through this binding when the statement steps. The
  // step's own result is not checked, so `api` staying null is what signals failure.
  sqlite3_bind_pointer(stmt.get(), 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
  sqlite3_step(stmt.get());
  if (api == nullptr || api->iVersion < 2)
    return fail(ErrorKind::Store, "FTS5 is not available in this SQLite build");
  // The function is registered without user data or a destructor, so rank_local relies only on
  // what FTS5 passes it.
  if (api->xCreateFunction(api, "nembrel_rank_local", nullptr, rank_local, nullptr) != SQLITE_OK)
    return fail(ErrorKind::Store, conn.error_message());
  return success();
}

// Unqualified table names in a TEMP trigger resolve to the main database, where the records
// and the index live; only the pending deletions are in temp.
constexpr const char* kUpkeep = R"sql(
CREATE TEMP TABLE IF NOT EXISTS search_index_gone (
  entity_type TEXT NOT NULL,
  entity_id TEXT NOT NULL,
  PRIMARY KEY (entity_type, entity_id)
) WITHOUT ROWID;

CREATE TEMP TRIGGER IF NOT EXISTS search_experiment_added AFTER INSERT ON main.experiment BEGIN
  INSERT INTO search_index (entity_type, entity_id, project_id, title, body)
  VALUES ('experiment', NEW.id, NEW.project_id, NEW.title, COALESCE(NEW.hypothesis, ''));
END;

CREATE TEMP TRIGGER IF NOT EXISTS search_experiment_changed
AFTER UPDATE OF title, hypothesis, project_id ON main.experiment BEGIN
  UPDATE search_index SET title = NEW.title,
    body = CASE entity_type WHEN 'experiment' THEN COALESCE(NEW.hypothesis, '') ELSE body END,
    project_id = NEW.project_id
  WHERE entity_id = NEW.id AND entity_type IN ('experiment', 'tag');
END;

CREATE TEMP TRIGGER IF NOT EXISTS search_experiment_moved
AFTER UPDATE OF project_id ON main.experiment WHEN OLD.project_id IS NOT NEW.project_id BEGIN
  UPDATE search_index SET project_id = NEW.project_id
  WHERE (entity_type = 'note' AND entity_id IN (SELECT id FROM note WHERE experiment_id = NEW.id))
     OR (entity_type = 'dataset'
         AND entity_id IN (SELECT id FROM dataset WHERE experiment_id = NEW.id))
     OR (entity_type = 'attachment'
         AND entity_id IN (SELECT id FROM attachment WHERE experiment_id = NEW.id));
END;

CREATE TEMP TRIGGER IF NOT EXISTS search_experiment_gone AFTER DELETE ON main.experiment BEGIN
  INSERT OR IGNORE INTO search_index_gone VALUES ('experiment', OLD.id);
  INSERT OR IGNORE INTO search_index_gone VALUES ('tag', OLD.id);
END;

CREATE TEMP TRIGGER IF NOT EXISTS search_note_added AFTER INSERT ON main.note BEGIN
  INSERT INTO search_index (entity_type, entity_id, project_id, title, body)
  VALUES ('note', NEW.id, (SELECT project_id FROM experiment WHERE id = NEW.experiment_id), '',
          NEW.body);
END;

CREATE TEMP TRIGGER IF NOT EXISTS search_note_changed AFTER UPDATE OF body ON main.note BEGIN
  UPDATE search_index SET body = NEW.body WHERE entity_type = 'note' AND entity_id = NEW.id;
END;

CREATE TEMP TRIGGER IF NOT EXISTS search_note_gone AFTER DELETE ON main.note BEGIN
  INSERT OR IGNORE INTO search_index_gone VALUES ('note', OLD.id);
END;

CREATE TEMP TRIGGER IF NOT EXISTS search_dataset_added AFTER INSERT ON main.dataset BEGIN
  INSERT INTO search_index (entity_type, entity_id, project_id, title, body)
  VALUES ('dataset', NEW.id, (SELECT project_id FROM experiment WHERE id = NEW.experiment_id),
          NEW.name, '');
END;

CREATE TEMP TRIGGER IF NOT EXISTS search_dataset_changed AFTER UPDATE OF name ON main.dataset
BEGIN
  UPDATE search_index SET title = NEW.name WHERE entity_type = 'dataset' AND entity_id = NEW.id;
END;

CREATE TEMP TRIGGER IF NOT EXISTS search_dataset_gone AFTER DELETE ON main.dataset BEGIN
  INSERT OR IGNORE INTO search_index_gone VALUES ('dataset', OLD.id);
END;

CREATE TEMP TRIGGER IF NOT EXISTS search_attachment_added AFTER INSERT ON main.attachment BEGIN
  INSERT INTO search_index (entity_type, entity_id, project_id, title, body)
  VALUES ('attachment', NEW.id,
          (SELECT project_id FROM experiment WHERE id = NEW.experiment_id), NEW.file_name, '');
END;

CREATE TEMP TRIGGER IF NOT EXISTS search_attachment_renamed AFTER UPDATE OF file_name
ON main.attachment BEGIN
  UPDATE search_index SET title = NEW.file_name
  WHERE entity_type = 'attachment' AND entity_id = NEW.id;
END;

CREATE TEMP TRIGGER IF NOT EXISTS search_attachment_text AFTER UPDATE OF search_text
ON main.attachment_version BEGIN
  UPDATE search_index SET body = COALESCE(NEW.search_text, '')
  WHERE entity_type = 'attachment' AND entity_id = NEW.attachment_id;
END;

CREATE TEMP TRIGGER IF NOT EXISTS search_attachment_gone AFTER DELETE ON main.attachment BEGIN
  INSERT OR IGNORE INTO search_index_gone VALUES ('attachment', OLD.id);
END;
)sql";

}  // namespace

Status install(Connection& conn) {
  // Every statement in the batch uses IF NOT EXISTS, so running it again creates nothing new. The
  // trigger batch runs before the function is registered, and a failure in it stops install before
  // registration.
  NEMBREL_TRY(conn.exec_batch(kUpkeep));
  return register_rank_local(conn);
}

Status flush(Connection& conn) {
  // Cheap when nothing was deleted: the pending table is read before the index is.
  auto pending = NEMBREL_TRY(query_one(conn, "SELECT 1 FROM temp.search_index_gone LIMIT 1"));
  if (!pending) return success();
  // A single join removes every queued row at once. Because entity_id is not indexed, looking up
  // each deleted id separately would scan the whole index once per id.
  NEMBREL_TRY(execute(conn,
                      "DELETE FROM search_index WHERE rowid IN (SELECT s.rowid FROM search_index "
                      "AS s JOIN temp.search_index_gone AS g "
                      "ON g.entity_type = s.entity_type AND g.entity_id = s.entity_id)"));
  // The queue is emptied only after the purge succeeds. If the delete fails, the queued ids stay
  // in place and the next flush tries them again.
  NEMBREL_TRY(execute(conn, "DELETE FROM temp.search_index_gone"));
  return success();
}

}  // namespace nembrel::db::search_index
