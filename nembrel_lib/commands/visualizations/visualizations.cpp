// Saved chart definitions. The back end neither checks nor interprets `chart_type` or the
// configuration: `config` (any JSON value, null included) is stored as compact JSON text with
// sorted keys and returned as that text.
#include "nembrel_lib/commands/families.h"
#include "nembrel_lib/util/time.h"
#include "nembrel_lib/util/uuid.h"

namespace nembrel::commands {
namespace {

// Both handlers dereference config, so decoding must have set it.
struct VisualizationCreateInput {
  std::string experiment_id;
  std::string dataset_id;
  std::optional<std::string> locked_version_id;
  std::string name;
  std::string chart_type;
  const json::value* config = nullptr;
  static constexpr auto fields =
      std::tuple{field("experimentId", &VisualizationCreateInput::experiment_id),
                 field("datasetId", &VisualizationCreateInput::dataset_id),
                 field("lockedVersionId", &VisualizationCreateInput::locked_version_id),
                 field("name", &VisualizationCreateInput::name),
                 field("chartType", &VisualizationCreateInput::chart_type),
                 field("config", &VisualizationCreateInput::config)};
};

struct VisualizationUpdateInput {
  std::string id;
  std::string name;
  std::string chart_type;
  const json::value* config = nullptr;
  std::optional<std::string> locked_version_id;
  static constexpr auto fields = std::tuple{
      field("id", &VisualizationUpdateInput::id), field("name", &VisualizationUpdateInput::name),
      field("chartType", &VisualizationUpdateInput::chart_type),
      field("config", &VisualizationUpdateInput::config),
      field("lockedVersionId", &VisualizationUpdateInput::locked_version_id)};
};

// Most recently saved first; an experiment with no charts, or an unknown id, gives an empty array.
Result<json::value> visualization_list(Call& call, const ExperimentIdArg& args) {
  return NEMBREL_TRY(db::query_all(
      call.db(), "SELECT * FROM visualization WHERE experiment_id = ?1 ORDER BY updated_at DESC",
      {args.experiment_id}));
}

// created_at and updated_at both bind ?8, so one now() value fills both and they start equal.
Result<json::value> visualization_create(Call& call, const Input<VisualizationCreateInput>& args) {
  const auto& in = args.input;
  const std::string id = new_uuid();
  NEMBREL_TRY(db::execute(
      call.db(),
      "INSERT INTO visualization (id, experiment_id, dataset_id, locked_version_id, name, "
      "chart_type, config_json, created_at, updated_at)\n"
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8)",
      {id, in.experiment_id, in.dataset_id, in.locked_version_id, in.name, in.chart_type,
       write_json(*in.config), now()}));
  // Replies with the row as stored, so config comes back as the written JSON text rather than the
  // value sent.
  return read_back(call.db(), Table::Visualization, id);
}

// Every save rewrites the pin: an update without lockedVersionId unpins the chart.
Result<json::value> visualization_update(Call& call, const Input<VisualizationUpdateInput>& args) {
  const auto& in = args.input;
  // The change count is ignored, so an unknown id does not fail here; the reply comes from
  // read_back.
  NEMBREL_TRY(db::execute(
      call.db(),
      "UPDATE visualization SET name = ?1, chart_type = ?2, config_json = ?3, "
      "locked_version_id = ?4, updated_at = ?5 WHERE id = ?6",
      {in.name, in.chart_type, write_json(*in.config), in.locked_version_id, now(), in.id}));
  return read_back(call.db(), Table::Visualization, in.id);
}

Result<json::value> visualization_delete(Call& call, const IdArg& args) {
  // Deleting an id that matches no row still replies ok.
  NEMBREL_TRY(db::execute(call.db(), "DELETE FROM visualization WHERE id = ?1", {args.id}));
  return ok_reply();
}

}  // namespace

// Listing needs only Read access; create, update and delete need Write.
void register_visualizations(Registry& registry) {
  registry.add(command<ExperimentIdArg>("visualization_list", Access::Read, visualization_list));
  registry.add(command<Input<VisualizationCreateInput>>("visualization_create", Access::Write,
                                                        visualization_create));
  registry.add(command<Input<VisualizationUpdateInput>>("visualization_update", Access::Write,
                                                        visualization_update));
  registry.add(command<IdArg>("visualization_delete", Access::Write, visualization_delete));
}

}  // namespace nembrel::commands
