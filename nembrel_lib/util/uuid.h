// Record identifiers: random version-4 UUIDs in canonical lower-case text, drawn from the
// kernel's CSPRNG (the database key is made from one, so the randomness must be real).
#pragma once

#include <string>

namespace nembrel {

std::string new_uuid();

}  // namespace nembrel
