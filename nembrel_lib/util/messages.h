// The system's own texts, fixed ones and the functions that build the rest, kept in one place
// so none is typed twice and every wording can be found from here. Texts of other programs
// (SQLite, the system, libcurl, the server) are passed on as they come and are not here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace nembrel::messages {

inline constexpr const char* kPoisonedLock = "poisoned lock: another task failed inside";
inline constexpr const char* kNotFound = "not found";
inline constexpr const char* kUploadWithdrawn = "Caricamento annullato";
inline constexpr const char* kBadChosenId = "the id must be a lower-case UUID";
inline constexpr const char* kNoteNotFound = "Nota non trovata";
inline constexpr const char* kProjectNotFound = "Progetto non trovato";
inline constexpr const char* kImportedSuffix = " (importato)";
inline constexpr const char* kMoveTargetNotFound = "La linea di ricerca di destinazione non esiste";
inline constexpr const char* kMoveTargetIsSameLine =
    "I progetti devono passare a un'altra linea di ricerca, non a quella che elimini";
// "La linea di ricerca contiene 3 progetti: scegli in quale linea spostarli prima di eliminarla"
std::string research_line_not_empty(int64_t projects);
inline constexpr const char* kStartFailurePrefix = "Errore di avvio: ";
inline constexpr const char* kNotUtf8 = "the file is not valid UTF-8 text";
inline constexpr const char* kBadBase64 = "the content is not valid base64 text";
inline constexpr const char* kConnectionNotFound = "Connessione non trovata";
inline constexpr const char* kNetworkError = "Errore di rete";
inline constexpr const char* kInvalidCredentials = "Credenziali non valide";
inline constexpr const char* kRegistrationFailed = "Registrazione non riuscita";
inline constexpr const char* kInvalidMethod = "metodo non valido";
inline constexpr const char* kTokenMissing = "Nessun token salvato per questa connessione";
inline constexpr const char* kResponseTooLarge = "Risposta del server troppo grande";
inline constexpr const char* kUnsupportedScheme =
    "Indirizzo del server non valido: usa http:// o https://";
inline constexpr const char* kLocalProjectNotFound = "Progetto locale non trovato";
inline constexpr const char* kUploadNote =
    "Dataset e visualizzazioni non sono ancora migrati automaticamente in questa versione.";
inline constexpr const char* kServerStartFailed =
    "Impossibile avviare il server (node installato? entry point valido?): ";
inline constexpr const char* kDefaultResearchLine = "La mia linea di ricerca";
inline constexpr const char* kStartupFailure = "error while running nembrel";
inline constexpr const char* kNoDisplay =
    "nembrel: no display found ($DISPLAY and $WAYLAND_DISPLAY are unset).\n"
    "Run `nembrel serve` instead: it prints an address to open in a browser.";
inline constexpr const char* kDisplayUnavailable =
    "nembrel: cannot open the display. Run `nembrel serve` instead: it prints an address to open "
    "in a browser.";

// ---- calls and the dispatcher ----
inline constexpr const char* kArgsNotObject = "malformed call: `args` must be an object";
inline constexpr const char* kMalformedLine = "malformed line: expected one JSON object";
inline constexpr const char* kMalformedCmd = "malformed line: `cmd` must be a string";
inline constexpr const char* kNoOpenDialog = "no open dialog with that id";
inline constexpr const char* kShuttingDown = "the application is shutting down";
std::string unknown_command(std::string_view name);
std::string args_not_object(std::string_view command, std::string_view got);
std::string malformed_body(std::string_view parser_text);
std::string command_threw(std::string_view command, std::string_view what);
std::string undeclared_write(std::string_view command);
// "invalid argument `input` for command `c`: field `f`: problem"
std::string invalid_input_field(std::string_view command, std::string_view field,
                                std::string_view problem);

// ---- store ----
inline constexpr const char* kTransactionFinished = "transaction already finished";
std::string wrong_parameter_count(size_t got, int expected);

// ---- server start ----
inline constexpr const char* kServerFolderTitle = "Cartella dei dati del server";
inline constexpr const char* kInvalidPort =
    "invalid arguments for command `server_start`: field `port`: expected an integer from 0 to "
    "65535";

// ---- remote server and live channel ----
std::string undecodable_response(std::string_view parser_text);
std::string invalid_socket_packet(std::string_view what);
std::string invalid_server_address(std::string_view what);
inline constexpr const char* kMissingHost = "host mancante";

// ---- credential store ----
std::string credential_file_error(std::string_view what);
inline constexpr const char* kKeyringLocked = "credential store: the default keyring is locked";
std::string keyring_error(std::string_view what);

// ---- files ----
std::string unresolved_user_folder(std::string_view variable, std::string_view fallback);
inline constexpr const char* kNotRegularFile =
    "Il percorso non indica un file normale (una cartella, un dispositivo o una pipe)";
inline constexpr const char* kFileChangedWhileReading =
    "Il file è cambiato durante la lettura: riprova";
inline constexpr const char* kOutOfMemoryReading = "Memoria insufficiente per leggere il file";
// "Il file supera il limite di 64 MiB"
std::string file_too_large(uint64_t limit_bytes);

// ---- store start-up ----
std::string database_key_missing(std::string_view database_path);

// ---- script runs ----
// The line appended to the log of a run that a previous session left unfinished.
std::string run_interrupted_line(std::string_view finished_at);

// ---- server start ----
// The server ended during its start; `log_tail` is what it wrote to server.log meanwhile.
std::string server_exited_at_start(std::string_view how, std::string_view log_tail);

}  // namespace nembrel::messages
