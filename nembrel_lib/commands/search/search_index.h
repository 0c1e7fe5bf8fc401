// Upkeep of the full-text table `search_index`. The store has no triggers for it: the record
// commands call these functions themselves, right after (or, for removals that must find
// children through their tables, right before) the statement that changes the record.
//
// One row per searchable record: (entity_type, entity_id, project_id, title, body), where
// entity_type is "experiment", "note" or "dataset". Only entity_type, title and body are
// tokenised; entity_id and project_id are stored only, so every lookup by identifier is a
// scan of the table's content (FTS5 cannot index an UNINDEXED column).
//
// Every function runs one or more prepared statements on `conn` and must be called under the
// DbState lock. None opens a transaction: each statement commits on its own. A failure is the
// store's message.
#pragma once

#include <string>
#include <string_view>

#include "nembrel_lib/db/connection.h"
#include "nembrel_lib/util/result.h"

namespace nembrel::search_index {

enum class EntityType { Experiment, Note, Dataset };

// "experiment", "note" or "dataset": the text stored in the entity_type column.
std::string_view entity_type_text(EntityType type);

// Adds the row of a new record. `body` is the empty text for a dataset, `title` the empty
// text for a note; an experiment without a hypothesis passes the empty text as body.
Status add(db::Connection& conn, EntityType type, std::string_view entity_id,
           std::string_view project_id, std::string_view title, std::string_view body);

// Replaces title and body of an experiment's row (`experiment_update`).
Status update_experiment(db::Connection& conn, std::string_view experiment_id,
                         std::string_view title, std::string_view body);

// Replaces the body of a note's row (`note_update`).
Status update_note_body(db::Connection& conn, std::string_view note_id, std::string_view body);

// Removes the row of one record (`note_delete`, `dataset_delete`).
// Removing a row that does not exist is not an error.
Status remove(db::Connection& conn, EntityType type, std::string_view entity_id);

// Removes the rows of one experiment, its notes and its datasets, in one pass over the index
// (the id columns are not indexed, so each statement reads it whole). The children are found
// through their tables, so it must run before the experiment and, by cascade, they are deleted.
Status remove_experiment(db::Connection& conn, std::string_view experiment_id);

// Removes every row filed under `project_id` (its experiments, notes and datasets). It works
// from the stored project_id alone, so it may run after the project has been deleted; rows
// under a project that no longer exists are never shown by the search anyway.
Status remove_project(db::Connection& conn, std::string_view project_id);

// The project of an experiment, for the project_id of a note's or dataset's row: the first
// column of "SELECT project_id FROM experiment WHERE id = ?1", or the empty text when the
// lookup fails for any reason (no such experiment, store error, non-text value).
std::string project_of_experiment(db::Connection& conn, std::string_view experiment_id);

}  // namespace nembrel::search_index
