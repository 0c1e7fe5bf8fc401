// The texts of script runs that the stop and live-output features write: the failure of
// code_stop_run and the lines they add to a run's log. Beside the runner rather than in
// util/messages.h so that these few lines do not touch a header every source file includes.
#pragma once

#include <cstdint>
#include <string>

namespace nembrel::commands::code_runner::texts {

// code_stop_run on a run this process is not watching (unknown, or already finished).
inline constexpr const char* kRunNotActive = "Esecuzione non in corso";
// The log's last line: how the script's process ended.
inline std::string exit_code_line(int code) {
  return "# esito: codice di uscita " + std::to_string(code) + "\n";
}
inline std::string exit_signal_line(int signal) {
  return "# esito: terminato dal segnale " + std::to_string(signal) + "\n";
}
inline constexpr const char* kExitUnknownLine = "# esito: sconosciuto\n";
// The log's last line of a run the user stopped: the stop is the outcome, in words. How the
// process ended is added only when it was not the stop's own SIGTERM (`detail` empty then).
inline std::string exit_stopped_line(const std::string& detail) {
  std::string line = "# esito: interrotto dall'utente";
  if (!detail.empty()) line += " (" + detail + ")";
  return line + "\n";
}
// Heads a live-output batch whose beginning was dropped.
inline std::string live_output_omitted(uint64_t bytes) {
  return "[… " + std::to_string(bytes) + " byte omessi …]\n";
}

}  // namespace nembrel::commands::code_runner::texts
