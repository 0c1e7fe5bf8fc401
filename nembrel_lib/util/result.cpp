/*
 * Gives each ErrorKind its fixed hyphenated name.
 */
#include "nembrel_lib/util/result.h"

namespace nembrel {

std::string_view error_kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::NotFound:
      return "not-found";
    case ErrorKind::InvalidInput:
      return "invalid-input";
    case ErrorKind::Store:
      return "store";
    case ErrorKind::File:
      return "file";
    case ErrorKind::Network:
      return "network";
    case ErrorKind::Credentials:
      return "credentials";
    case ErrorKind::Process:
      return "process";
    case ErrorKind::Internal:
      return "internal";
  }
  // Reached only by a value outside the listed enumerators, such as one cast from an integer,
  // which is then reported as internal.
  return "internal";
}

}  // namespace nembrel
