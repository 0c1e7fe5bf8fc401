// Record identifiers: random version-4 UUIDs in canonical lower-case text, drawn from the
// kernel's CSPRNG (the database key is made from one, so the randomness must be real).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace nembrel {

std::string new_uuid();

// True for the canonical lower-case text form new_uuid() writes (any version), so that an id a
// caller chooses looks like every other id in the store.
bool is_uuid_text(std::string_view text);

// Fills `out` from the system CSPRNG; throws when it fails (then no safe key or id can be made).
void random_bytes(std::span<uint8_t> out);

}  // namespace nembrel
