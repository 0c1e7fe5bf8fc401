// Result<T>: a value or a failure. Expected failures (store, file system, network, credential
// store, bad input) travel as values; exceptions are kept for the truly abnormal. A failure has
// a kind, for code that must react to what went wrong, and a text, which is what a user or a
// caller of a command sees.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace nembrel {

enum class ErrorKind {
  NotFound,      // the record, connection or file a call names does not exist
  InvalidInput,  // the call's arguments, or a file's content, are not acceptable
  Store,         // the database refused or failed
  File,          // the file system refused or failed
  Network,       // the collaboration server, or the way to it
  Credentials,   // the credential store (keyring)
  Process,       // a child process could not be started or watched
  Internal,      // a broken invariant: an escaped exception, a poisoned lock
};

// "not-found", "invalid-input", ...: the kind's stable name for protocols and tests.
std::string_view error_kind_name(ErrorKind kind);

struct Error {
  ErrorKind kind;
  std::string message;
};

inline Error fail(ErrorKind kind, std::string message) { return Error{kind, std::move(message)}; }

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value)
      : data_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Error error) : data_(std::in_place_index<1>, std::move(error)) {}  // NOLINT
  // Lets a handler return, say, a json::object where a Result<json::value> is expected.
  template <typename U>
  requires(!std::is_same_v<std::decay_t<U>, T> && !std::is_same_v<std::decay_t<U>, Error> &&
           !std::is_same_v<std::decay_t<U>, Result> && std::is_constructible_v<T, U&&>)
      Result(U&& value)
      : data_(std::in_place_index<0>, std::forward<U>(value)) {}  // NOLINT

  bool ok() const { return data_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(data_); }
  const T& value() const& { return std::get<0>(data_); }
  T&& value() && { return std::get<0>(std::move(data_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }

  const Error& error() const { return std::get<1>(data_); }
  ErrorKind kind() const { return error().kind; }
  const std::string& message() const { return error().message; }

 private:
  std::variant<T, Error> data_;
};

struct Unit {};
using Status = Result<Unit>;
inline Status success() { return Unit{}; }

}  // namespace nembrel

// Propagates the failure of an expression yielding a Result; otherwise evaluates to its value.
#define NEMBREL_TRY(expr)                                      \
  ({                                                           \
    auto _nembrel_result = (expr);                             \
    if (!_nembrel_result.ok()) return _nembrel_result.error(); \
    std::move(_nembrel_result).value();                        \
  })
