// The application's identifier and the names derived from it: the data and configuration
// folders, and the credential-store services of the database key and of the servers' tokens.
// Changing it would orphan every user's data and key, so it is written here and nowhere else.
#pragma once

#define NEMBREL_APP_ID "com.tarvane.nembrel"

namespace nembrel {

inline constexpr const char* kAppId = NEMBREL_APP_ID;
inline constexpr const char* kTokenServiceName = NEMBREL_APP_ID ".connections";
inline constexpr const char* kSecretSchemaName = NEMBREL_APP_ID ".Secret";

}  // namespace nembrel
