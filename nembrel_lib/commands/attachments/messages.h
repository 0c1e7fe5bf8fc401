// The fixed texts of attachments, tags and backup containers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace nembrel::messages {

inline constexpr const char* kExperimentNotFound = "Esperimento non trovato";
inline constexpr const char* kAttachmentNotFound = "Allegato non trovato";
inline constexpr const char* kAttachmentVersionNotFound = "Versione dell'allegato non trovata";
inline constexpr const char* kAttachmentDamaged =
    "Il contenuto salvato dell'allegato non corrisponde alla sua impronta: non viene scritto";
inline constexpr const char* kNoDefaultApplication =
    "Nessuna applicazione predefinita può aprire questo file";
// copies_root in opened_copies.cpp returns this text for each way the runtime folder is refused:
// unset, not absolute, not a directory, or owned by another user.
inline constexpr const char* kNoRuntimeFolder =
    "Manca la cartella privata di sessione (XDG_RUNTIME_DIR): l'allegato non viene aperto, "
    "usa \"Salva con nome\"";

// ---- backup containers ----

inline constexpr const char* kBackupFirstEntry =
    "Non è un backup di nembrel: la prima voce deve essere backup.json";

// Fixed text without the entry's name; backup_entry_twice below is the form that names it.
inline constexpr const char* kBackupNameTwice =
    "Il backup contiene due voci con lo stesso nome: non viene importato";

// Each helper below splices the given name, unchanged, into a fixed sentence.
inline std::string backup_entry_missing(std::string_view name) {
  return "Nel backup manca la voce " + std::string(name);
}
inline std::string backup_entry_damaged(std::string_view name) {
  return "La voce " + std::string(name) + " del backup è danneggiata";
}
inline std::string backup_entry_twice(std::string_view name) {
  return "Il backup nomina due volte la voce " + std::string(name) + ": non viene importato";
}
inline std::string backup_entry_size(std::string_view name) {
  return "La voce " + std::string(name) +
         " del backup non ha la dimensione registrata: non viene importato";
}
// The limit comes in already converted to MiB and is printed with std::to_string, so a limit of
// 512 reads "supera 512 MiB".
inline std::string backup_entry_too_large(std::string_view name, uint64_t limit_mib) {
  return "La voce " + std::string(name) + " del backup supera " + std::to_string(limit_mib) +
         " MiB: non viene letta";
}
inline std::string backup_too_large_to_export(uint64_t limit_mib) {
  return "I dati del progetto superano " + std::to_string(limit_mib) +
         " MiB e il backup non potrebbe essere importato: non viene scritto";
}
// Both figures are whole MiB as passed in; the text gives the space needed first, then the space
// left.
inline std::string backup_no_space(uint64_t needed_mib, uint64_t free_mib) {
  return "Spazio su disco insufficiente per importare il backup: servono " +
         std::to_string(needed_mib) + " MiB, ne restano " + std::to_string(free_mib);
}

}  // namespace nembrel::messages
