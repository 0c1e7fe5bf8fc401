// The system's own fixed texts, kept in one place so none is typed twice.
#pragma once

namespace nembrel::messages {

inline constexpr const char* kPoisonedLock = "poisoned lock: another task failed inside";
inline constexpr const char* kNotFound = "not found";
inline constexpr const char* kNoteNotFound = "Nota non trovata";
inline constexpr const char* kProjectNotFound = "Progetto non trovato";
inline constexpr const char* kImportedSuffix = " (importato)";
inline constexpr const char* kStartFailurePrefix = "Errore di avvio: ";
inline constexpr const char* kNotUtf8 = "the file is not valid UTF-8 text";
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

}  // namespace nembrel::messages
