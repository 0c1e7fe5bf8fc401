#include "nembrel_lib/util/messages.h"

namespace nembrel::messages {
namespace {

std::string quoted(std::string_view text) { return "`" + std::string(text) + "`"; }

}  // namespace

std::string unknown_command(std::string_view name) { return "unknown command " + quoted(name); }

std::string args_not_object(std::string_view command, std::string_view got) {
  return "invalid arguments for command " + quoted(command) + ": expected an object, got " +
         std::string(got);
}

std::string malformed_body(std::string_view parser_text) {
  return "malformed JSON body: " + std::string(parser_text);
}

std::string command_threw(std::string_view command, std::string_view what) {
  std::string text = "command " + quoted(command) + " failed";
  if (!what.empty()) text += ": " + std::string(what);
  return text;
}

std::string undeclared_write(std::string_view command) {
  return "command " + quoted(command) + " is not registered as writing";
}

std::string invalid_input_field(std::string_view command, std::string_view field,
                                std::string_view problem) {
  return "invalid argument `input` for command " + quoted(command) + ": field " + quoted(field) +
         ": " + std::string(problem);
}

std::string wrong_parameter_count(size_t got, int expected) {
  return "wrong number of parameters: got " + std::to_string(got) + ", the statement needs " +
         std::to_string(expected);
}

std::string undecodable_response(std::string_view parser_text) {
  return "error decoding response body: " + std::string(parser_text);
}

std::string invalid_socket_packet(std::string_view what) {
  return "pacchetto Socket.IO non valido: " + std::string(what);
}

std::string invalid_server_address(std::string_view what) {
  return "indirizzo del server non valido: " + std::string(what);
}

std::string credential_file_error(std::string_view what) {
  return "credential file: " + std::string(what);
}

std::string keyring_error(std::string_view what) {
  return "credential store: " + std::string(what);
}

std::string unresolved_user_folder(std::string_view variable, std::string_view fallback) {
  return "cannot resolve the user folder: neither " + std::string(variable) + " nor " +
         std::string(fallback) + " is set";
}

}  // namespace nembrel::messages
