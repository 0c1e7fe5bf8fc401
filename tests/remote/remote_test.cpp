// The HTTP client against a fixture server that misbehaves on purpose, and against the real
// collaboration server for sign-in.
#include "nembrel_lib/remote/remote.h"

#include <gtest/gtest.h>

#include "remote/collab_server.h"

namespace nembrel::remote {
namespace {

using testing::FixtureServer;
using testing::remote_fixture;

// Exercises the HTTP helpers in three steps. It checks URL joining and method validation as pure
// functions. It then runs remote_fetch, remote_login and remote_register against a scripted
// fixture whose first path segment picks a misbehaviour. Last, it signs in to the shared
// collaboration server. The fixture is one process, started on first use and shared by every test
// here; request_log asks that same process which requests it recorded, so a test can prove a call
// never reached the network. Each case checks both the message text a caller would show and the
// ErrorKind a caller can act on.
FixtureServer& fixture() {
  static FixtureServer server(remote_fixture("http_fixture.js"));
  return server;
}

// Fetches the fixture's record of received requests as a JSON array; only its size is used, to
// compare before and after a call.
json::array request_log() {
  auto log = send({.url = fixture().url() + "/__log"});
  return parse_json(log->body)->as_array();
}

TEST(RequestUrl, TrimsEveryTrailingSlashOfTheBase) {
  // Three slashes collapse to none, so the path's own leading slash is the only one left between
  // host and path.
  EXPECT_EQ(request_url("http://h:1///", "/api/projects"), "http://h:1/api/projects");
  EXPECT_EQ(request_url("http://h:1", "/auth/login"), "http://h:1/auth/login");
}

TEST(ValidMethod, AcceptsTokensOnly) {
  EXPECT_TRUE(valid_method("GET"));
  EXPECT_TRUE(valid_method("PATCH"));
  EXPECT_TRUE(valid_method("X-CUSTOM"));
  EXPECT_FALSE(valid_method(""));
  EXPECT_FALSE(valid_method("GE T"));
  // Hyphenated custom verbs count as tokens, while empty text, an embedded space and CR/LF are
  // refused; CR/LF would splice an extra header line into the request.
  EXPECT_FALSE(valid_method("GET\r\nX: y"));
}

TEST(RemoteFetch, ErrorMappingOfWorkspaceAndSignInCalls) {
  struct Case {
    const char* mode;
    const char* fetch_error;  // nullptr: compared by prefix below
    const char* login_error;
    ErrorKind kind;  // a failing server may pass on retry; a refused request will not
  };
  // The mode is the fixture path segment. A 500 with an HTML body maps to Network with the generic
  // texts. A 400 whose body is a JSON string passes that string through to both calls. A 400 whose
  // body is a number keeps the generic texts yet is classed InvalidInput.
  const Case cases[] = {
      {"html500", "Errore di rete", "Credenziali non valide", ErrorKind::Network},
      {"string400", "Nome non valido", "Nome non valido", ErrorKind::InvalidInput},
      {"number400", "Errore di rete", "Credenziali non valide", ErrorKind::InvalidInput},
  };
  for (const auto& c : cases) {
    // The mode sits in the base, so request_url appends the API path after it.
    std::string base = fixture().url() + "/" + c.mode;
    auto fetched = remote_fetch(base, "secret-token", "/api/projects", "GET");
    ASSERT_FALSE(fetched.ok()) << c.mode;
    EXPECT_EQ(fetched.message(), c.fetch_error) << c.mode;
    EXPECT_EQ(fetched.kind(), c.kind) << c.mode;
    auto login = remote_login(base, "u", "p");
    ASSERT_FALSE(login.ok()) << c.mode;
    EXPECT_EQ(login.message(), c.login_error) << c.mode;
    EXPECT_EQ(login.kind(), c.kind) << c.mode;
  }
  // Registration has its own generic text for a non-string 400 body, distinct from the sign-in
  // one.
  auto registered = remote_register(fixture().url() + "/number400", "u", "p", std::nullopt);
  EXPECT_EQ(registered.message(), "Registrazione non riuscita");
}

TEST(RemoteFetch, UndecodableSuccessBodiesFailWithTheDecodingError) {
  // Both modes answer with a success status, so the failure must come from decoding the body, not
  // from status mapping.
  for (const char* mode : {"empty200", "notjson"}) {
    auto fetched =
        remote_fetch(fixture().url() + "/" + mode, "t", "/api/x", "POST", json::object{});
    ASSERT_FALSE(fetched.ok()) << mode;
    EXPECT_TRUE(fetched.message().starts_with("error decoding response body")) << fetched.message();
  }
  auto login = remote_login(fixture().url() + "/empty200", "u", "p");
  EXPECT_TRUE(login.message().starts_with("error decoding response body"));
}

TEST(RemoteFetch, EmptyObjectSignInYieldsEmptyToken) {
  // A sign-in answer with no token field is accepted and yields an empty string rather than an
  // error.
  auto token = remote_login(fixture().url() + "/emptyobj", "u", "p");
  ASSERT_TRUE(token.ok()) << token.message();
  EXPECT_EQ(token.value(), "");
}

TEST(RemoteFetch, SendsBearerAndJsonContentTypeOnEveryCall) {
  // Trailing slashes on the base must not produce a doubled slash in the echoed path.
  std::string base = fixture().url() + "/ok///";
  // An empty token and a GET with no body still carry the Authorization and JSON content-type
  // headers.
  auto got = remote_fetch(base, "", "/api/projects", "GET");
  ASSERT_TRUE(got.ok()) << got.message();
  auto posted = remote_fetch(base, "tok", "/api/projects", "POST", json::object{{"name", "n"}});
  ASSERT_TRUE(posted.ok()) << posted.message();
  auto echo = posted->as_object().at("echo").as_object();
  EXPECT_EQ(echo.at("path"), "/api/projects");
  EXPECT_EQ(echo.at("authorization"), "Bearer tok");
  EXPECT_EQ(echo.at("contentType"), "application/json");
  EXPECT_EQ(echo.at("body"), (json::object{{"name", "n"}}));
  auto first = got->as_object().at("echo").as_object();
  EXPECT_EQ(first.at("method"), "GET");
  // Sent as "Bearer " also with an empty token; the peer trims the trailing blank.
  EXPECT_EQ(first.at("authorization"), "Bearer");
  EXPECT_EQ(first.at("contentType"), "application/json");
  EXPECT_TRUE(first.at("body").is_null());
}

TEST(RemoteFetch, InvalidMethodFailsBeforeSending) {
  // An unchanged log size shows the method check happens before any connection is opened.
  size_t before = request_log().size();
  auto r = remote_fetch(fixture().url() + "/ok", "t", "/api/x", "BAD METHOD");
  EXPECT_EQ(r.message(), "metodo non valido");
  EXPECT_EQ(request_log().size(), before);
}

// Bad input: a server that closes mid-answer, a gigantic answer, nobody listening, a bad
// scheme. Each gives a clear text, at once, never the token.
TEST(RemoteFetch, TransportFailuresGiveClearTextsWithoutTheToken) {
  // A distinctive token, so any leak into an error text is found by plain substring search.
  const std::string token = "very-secret-token-123";
  struct Case {
    std::string base;
    std::string contains;
  };
  // free_port gives a port with nobody listening, and "onnect" matches the refusal text with or
  // without a capital letter. The ftp case must name the scheme; the malformed URL only needs a
  // non-empty text.
  const Case cases[] = {
      {fixture().url() + "/cut", "transfer closed"},
      {fixture().url() + "/huge", "troppo grande"},
      {"http://127.0.0.1:" + std::to_string(testing::free_port()), "onnect"},
      {"ftp://127.0.0.1:21", "ftp"},
      {"not a url", ""},
  };
  for (const auto& c : cases) {
    auto started = std::chrono::steady_clock::now();
    auto r = remote_fetch(c.base, token, "/api/projects", "GET");
    ASSERT_FALSE(r.ok()) << c.base;
    EXPECT_FALSE(r.message().empty()) << c.base;
    EXPECT_NE(r.message().find(c.contains), std::string::npos) << c.base << ": " << r.message();
    EXPECT_EQ(r.message().find(token), std::string::npos) << r.message();
    // Only the http bases are held to the Network kind; the scheme and parse failures may be
    // classed otherwise.
    if (c.base.starts_with("http://")) EXPECT_EQ(r.kind(), ErrorKind::Network) << c.base;
    // Each case must end within ten seconds, so a stalled or oversized transfer cannot wait out a
    // long timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  }
}

TEST(RemoteAuth, AgainstTheRealServer) {
  auto& server = testing::CollabServer::shared();
  // A trailing slash on the real server URL must also be tolerated.
  auto token = remote_login(server.url() + "/", server.admin_username(), server.admin_password());
  ASSERT_TRUE(token.ok()) << token.message();
  EXPECT_FALSE(token->empty());

  auto refused = remote_login(server.url(), server.admin_username(), "wrong-password");
  EXPECT_EQ(refused.message(), "Credenziali non valide");
  EXPECT_EQ(refused.kind(), ErrorKind::Credentials);

  // The name is fixed, so registering it a second time is refused as InvalidInput; the last
  // argument may be empty or a display name.
  auto registered = remote_register(server.url(), "remote-test-user", "password-123", std::nullopt);
  ASSERT_TRUE(registered.ok()) << registered.message();
  auto taken = remote_register(server.url(), "remote-test-user", "password-123", "Nome");
  EXPECT_EQ(taken.message(), "Nome utente già in uso");
  EXPECT_EQ(taken.kind(), ErrorKind::InvalidInput);

  auto lines = remote_fetch(server.url(), *token, "/api/research-lines", "GET");
  ASSERT_TRUE(lines.ok()) << lines.message();
  EXPECT_TRUE(lines->is_array());
  auto unauthorised = remote_fetch(server.url(), "bogus", "/api/research-lines", "GET");
  EXPECT_FALSE(unauthorised.ok());
  EXPECT_EQ(unauthorised.kind(), ErrorKind::Credentials);
  // A well-formed id the test expects to match no project; it must map to NotFound rather than a
  // generic failure.
  auto missing = remote_fetch(server.url(), *token,
                              "/api/projects/00000000-0000-4000-8000-000000000000", "GET");
  EXPECT_EQ(missing.kind(), ErrorKind::NotFound) << missing.message();
}

}  // namespace
}  // namespace nembrel::remote
