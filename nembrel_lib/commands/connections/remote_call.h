// The shared step of every remote workspace command: under the DbState lock, resolve the
// connection, then make one call of the server's API and hand its JSON back unchanged. The
// lock stays held through the network exchange, so remote commands run one at a time.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "nembrel_lib/commands/registry.h"

namespace nembrel::commands::connections {

Result<json::value> remote_call(AppContext& ctx, std::string_view connection_id,
                                std::string_view method, const std::string& path,
                                const std::optional<json::value>& body = std::nullopt);

// The record's value under `key` as a body value: the string, or null when it was not given.
json::value text_or_null(const Fields& input, std::string_view key);

// The record's text under `key` as one URL path segment.
std::string segment(const Fields& input, std::string_view key);

// A body object with each key taking the record's value of the same name (null when absent).
json::object body_from(const Fields& input, std::initializer_list<std::string_view> keys);

// The command that adds a member to a project or a research line: the same fields and body
// for both. `owner_key` is the input field with the owner's id, `collection` its API path
// ("/api/projects"); both must be string literals.
Command add_member_command(std::string_view name, std::string_view owner_key,
                           std::string_view collection);

void register_remote_research_lines(Registry& registry);
void register_remote_projects(Registry& registry);
void register_remote_experiments(Registry& registry);
void register_remote_notes(Registry& registry);
void register_remote_members(Registry& registry);
void register_subscriptions(Registry& registry);

}  // namespace nembrel::commands::connections
