/*
 * Builds the texts that carry variable parts by joining fixed wording with the caller's pieces.
 * The fixed prefix of a failed server start comes from the header's constant. Command and field
 * names are wrapped in backticks by the local helper, while parser texts, problems and other
 * passed-on details are appended unchanged.
 */
#include "nembrel_lib/util/messages.h"

namespace nembrel::messages {
namespace {

// Wraps a command or field name in backticks, so quoted("ping") gives `ping`.
std::string quoted(std::string_view text) { return "`" + std::string(text) + "`"; }

}  // namespace

std::string unknown_command(std::string_view name) { return "unknown command " + quoted(name); }

std::string args_not_object(std::string_view command, std::string_view got) {
  // `got` is appended bare, not quoted, so the caller passes the type name exactly as it should
  // read.
  return "invalid arguments for command " + quoted(command) + ": expected an object, got " +
         std::string(got);
}

std::string malformed_body(std::string_view parser_text) {
  return "malformed JSON body: " + std::string(parser_text);
}

std::string command_threw(std::string_view command, std::string_view what) {
  std::string text = "command " + quoted(command) + " failed";
  // An empty `what` ends the text at "failed", with no trailing colon.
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
  // Both counts are written in decimal by std::to_string; `got` is unsigned and `expected` is
  // signed.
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

std::string research_line_not_empty(int64_t projects) {
  // Only a count of exactly one takes the singular noun; zero and every other count use the plural
  // after the number.
  const std::string what = projects == 1 ? "1 progetto" : std::to_string(projects) + " progetti";
  return "La linea di ricerca contiene " + what +
         ": scegli in quale linea spostarli prima di eliminarla";
}

std::string file_too_large(uint64_t limit_bytes) {
  // The shift by 20 turns bytes into whole MiB and truncates, so 67108864 gives 64 while a 1.5 MiB
  // limit would read as 1.
  return "Il file supera il limite di " + std::to_string(limit_bytes >> 20) + " MiB";
}

std::string database_key_missing(std::string_view database_path) {
  return "Il database " + std::string(database_path) +
         " esiste, ma la sua chiave non è nel portachiavi. Ripristina il portachiavi (o il file "
         "credentials.json se usi NEMBREL_KEYRING=file) che contiene la chiave: senza di essa i "
         "dati non si possono aprire. Nessuna nuova chiave è stata creata.";
}

std::string run_interrupted_line(std::string_view finished_at) {
  // Starts and ends with a newline, so the note sits on its own line whatever byte the log ended
  // with.
  return "\n# interrotto: l'applicazione si è chiusa prima della fine dell'esecuzione; esito "
         "sconosciuto (segnato come errore il " +
         std::string(finished_at) + ")\n";
}

std::string server_exited_at_start(std::string_view how, std::string_view log_tail) {
  std::string text = std::string(kServerStartFailed) + "il server si è chiuso durante l'avvio (" +
                     std::string(how) + ").";
  // The log tail follows on a new line only when it is non-empty; otherwise the text stops after
  // the closing parenthesis and period.
  if (!log_tail.empty()) text += " Ultime righe di server.log:\n" + std::string(log_tail);
  return text;
}

}  // namespace nembrel::messages
