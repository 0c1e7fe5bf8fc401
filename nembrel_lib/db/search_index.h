// Upkeep of the full-text table `search_index`, beneath every command: once installed on a
// connection, the store itself keeps one row per experiment, note and dataset in step with the
// record, inside the statement (or transaction) that changes the record. No command has to
// remember it, and no crash can leave a record and its row apart.
//
// Rows: (entity_type, entity_id, project_id, title, body) with entity_type "experiment",
// "note" or "dataset"; an experiment's title and hypothesis (empty when none), a note's empty
// title and body, a dataset's name and empty body; project_id is the project of the record's
// experiment.
//
// The upkeep is made of TEMP triggers: they live on this connection only and are never written
// into the database file, so the file's schema stays exactly what the migrations made.
//
// Deletions are gathered and purged in one pass by flush(): the id columns of the FTS table are
// not indexed, so each lookup by id reads the whole index, and a project deleted with thousands
// of notes must not read it thousands of times. The command layer calls flush() before every
// commit of a write; a deletion outside a transaction is purged by the next flush() on the same
// connection.
#pragma once

#include "nembrel_lib/db/connection.h"
#include "nembrel_lib/util/result.h"

namespace nembrel::db::search_index {

// Creates the triggers and the table of pending deletions on `conn`, and registers the ranking
// function `nembrel_rank_local` (BM25 without the words' rarity, for ranking a bounded set of
// rows fast). Run once after the migrations; running it again is harmless.
Status install(Connection& conn);

// Removes the rows of every record deleted since the last flush.
Status flush(Connection& conn);

}  // namespace nembrel::db::search_index
