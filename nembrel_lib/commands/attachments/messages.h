// The fixed texts of attachments and tags.
#pragma once

namespace nembrel::messages {

inline constexpr const char* kExperimentNotFound = "Esperimento non trovato";
inline constexpr const char* kAttachmentNotFound = "Allegato non trovato";
inline constexpr const char* kAttachmentVersionNotFound = "Versione dell'allegato non trovata";
inline constexpr const char* kAttachmentDamaged =
    "Il contenuto salvato dell'allegato non corrisponde alla sua impronta: non viene scritto";
inline constexpr const char* kNoDefaultApplication =
    "Nessuna applicazione predefinita può aprire questo file";

}  // namespace nembrel::messages
