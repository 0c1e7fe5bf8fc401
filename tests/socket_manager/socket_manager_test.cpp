// Live subscriptions: the Socket.IO client against a scripted Socket.IO server and against
// the real collaboration server, through the two commands.
#include "nembrel_lib/socket_manager/socket_manager.h"

#include <gtest/gtest.h>

#include <thread>

#include "nembrel_lib/commands/connections/connection_store.h"
#include "nembrel_lib/socket_manager/protocol.h"
#include "nembrel_lib/socket_manager/socket_client.h"
#include "remote/collab_server.h"

namespace nembrel::socket_manager {
namespace {

using testing::FixtureServer;
using testing::TestApp;

// Tests the Socket.IO layer at two levels. The first covers the pure protocol helpers: packet
// parsing, ping clamping and reconnection backoff. The second drives whole subscriptions through
// the subscribe and unsubscribe commands. The scripted fixture reports what it sees as stdout
// lines such as connect, join and done, and obeys lines written to it such as emit, drop,
// dropforget and kick. Connections are database rows whose token sits in the credential store.
// Forwarded events are read back from the TestHost as remote-event emissions tagged with
// connection and project ids, and the sockets registry holds one client per subscription key.
std::filesystem::path sio_fixture() {
  return testing::repo_root() / "tests" / "socket_manager" / "fixtures" / "sio_fixture.js";
}

// Reads fixture lines until one starts with `prefix`; returns it (empty at end of output).
std::string expect_line(FixtureServer& f, const std::string& prefix) {
  // Lines with other prefixes are skipped, so only the relative order of matching lines is
  // checked.
  for (;;) {
    std::string line = f.process().read_line();
    if (line.empty() || line.starts_with(prefix)) return line;
  }
}

// A connection row whose token the fixture reads back.
std::string add_connection(TestApp& app, const std::string& url, const std::string& token) {
  auto& db = app.connection();
  // The id is derived from the token, so every token used within one TestApp must be distinct.
  std::string id = "c-" + token;
  // The URL is stored as given, which lets a test pair a trailing-slash URL with a bare one.
  EXPECT_TRUE(
      db::execute(
          db,
          "INSERT INTO server_connection (id, name, url, username, token_encrypted, created_at) "
          "VALUES (?1, 's', ?2, 'u', x'00', '2025-01-01T00:00:00+00:00')",
          {id, url})
          .ok());
  // The token goes to the credential store under the connection id, not into the row; the
  // fixture's connect lines show that this stored token is what reaches the server.
  EXPECT_TRUE(
      app.context().credentials.write(commands::connections::kTokenService, id, token).ok());
  return id;
}

json::value subscribe_args(const std::string& c, const std::string& p) {
  return json::object{{"input", json::object{{"connectionId", c}, {"projectId", p}}}};
}

// Counts every remote-event emitted since the app started, not just new ones, so callers pass
// running totals. It polls up to 200 times at 20 ms, about 4 s, then returns whatever has arrived,
// so the caller's size assertion reports any shortfall.
std::vector<json::object> remote_events(TestApp& app, size_t at_least) {
  for (int i = 0; i < 200; ++i) {
    std::vector<json::object> out;
    for (auto& [name, payload] : app.host().events()) {
      if (name == "remote-event") out.push_back(payload.as_object());
    }
    if (out.size() >= at_least) return out;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::vector<json::object> out;
  for (auto& [name, payload] : app.host().events()) {
    if (name == "remote-event") out.push_back(payload.as_object());
  }
  return out;
}

TEST(Protocol, ParsesTheServerPackets) {
  auto open = protocol::parse(
      R"(0{"sid":"x","upgrades":[],"pingInterval":300,"pingTimeout":200,"maxPayload":1})");
  ASSERT_TRUE(open.ok());
  EXPECT_EQ(open->open.ping_interval.count(), 1000);  // raised to the 1 s floor
  // 44 is a connect error carrying a message; 42 is an event whose first array element is the
  // event name.
  EXPECT_EQ(protocol::parse(R"(44{"message":"no"})")->message, "no");
  auto two = protocol::parse(R"(42["note:created",{"a":1},"second"])");
  EXPECT_EQ(two->name, "note:created");
  // Arguments after the first are ignored by first_argument, and an event with no arguments yields
  // null.
  EXPECT_EQ(protocol::first_argument(two.value()), (json::object{{"a", 1}}));
  auto bare = protocol::parse(R"(42["note:created"])");
  EXPECT_TRUE(protocol::first_argument(bare.value()).is_null());
  // A connect acknowledgment carrying a pid marks a session the server can resume.
  auto resumable = protocol::parse(R"(40{"sid":"s","pid":"p"})");
  EXPECT_EQ(resumable->pid, "p");
  // take_offset removes the trailing string argument, so the second call finds the object payload
  // last and returns empty.
  auto tagged = protocol::parse(R"(42["note:created",{"a":1},"1-2"])");
  EXPECT_EQ(protocol::take_offset(tagged.value()), "1-2");
  EXPECT_EQ(protocol::take_offset(tagged.value()), "");  // the payload is no offset
  // resume_packet merges offset and pid into the auth object, and the keys come out sorted.
  EXPECT_EQ(protocol::resume_packet(json::object{{"token", "t"}}, "p", "1-2"),
            R"(40{"offset":"1-2","pid":"p","token":"t"})");
  // A binary event declares one attachment and carries a placeholder, which first_argument reports
  // as null instead of exposing it.
  auto binary = protocol::parse(R"(451-["note:created",{"_placeholder":true,"num":0}])");
  EXPECT_EQ(binary->attachments, 1);
  EXPECT_TRUE(protocol::first_argument(binary.value()).is_null());
  // A packet for a non-default namespace is parsed but set aside as Other.
  EXPECT_EQ(protocol::parse(R"(42/admin,["x"])")->kind, protocol::PacketKind::Other);
  // Rejected in turn: empty input, an unknown type digit, a truncated array, an object where an
  // event array belongs, an array where the open object belongs, and a binary count that is not a
  // number.
  for (const char* garbage : {"", "9", "42[", "42{}", "0[]", "45x-[]"}) {
    EXPECT_FALSE(protocol::parse(garbage).ok()) << garbage;
  }
}

TEST(Protocol, PingTimesFromTheServerAreClamped) {
  // Values that would overflow a conversion to the clock's nanoseconds, or that are negative.
  auto huge = protocol::parse(
      R"(0{"pingInterval":18446744073709551615,"pingTimeout":9223372036854775807})");
  ASSERT_TRUE(huge.ok());
  EXPECT_EQ(huge->open.ping_interval, std::chrono::minutes(5));
  EXPECT_EQ(huge->open.ping_timeout, std::chrono::minutes(5));
  // A negative interval rises to the 1 s floor, and a huge floating-point value falls to the
  // ceiling.
  auto odd = protocol::parse(R"(0{"pingInterval":-5,"pingTimeout":1e300})");
  ASSERT_TRUE(odd.ok());
  EXPECT_EQ(odd->open.ping_interval, std::chrono::seconds(1));
  EXPECT_EQ(odd->open.ping_timeout, std::chrono::minutes(5));
  // In-range values pass through unchanged: 25000 ms becomes 25 s.
  auto usual = protocol::parse(R"(0{"pingInterval":25000,"pingTimeout":20000})");
  EXPECT_EQ(usual->open.ping_interval, std::chrono::seconds(25));
  EXPECT_EQ(usual->open.ping_timeout, std::chrono::seconds(20));
}

TEST(Protocol, BackoffKeepsGrowingUntilASessionLasts) {
  protocol::Backoff backoff;
  // A fresh Backoff starts at 1000, and next takes the jitter draw.
  EXPECT_EQ(backoff.next(0.0).count(), 1000);
  // Joined, then dropped at once, again and again: the delay does not start over.
  backoff.session_ended(std::chrono::seconds(1));
  EXPECT_EQ(backoff.next(0.0).count(), 2000);
  // A 29 s session still counts as short, so the attempts keep climbing: 1000, 2000, 4000, then
  // the 5000 ceiling.
  backoff.session_ended(std::chrono::seconds(29));
  EXPECT_EQ(backoff.next(0.0).count(), 4000);
  backoff.session_ended(std::chrono::milliseconds(0));
  EXPECT_EQ(backoff.next(0.0).count(), 5000);
  // A hundred more attempts at the largest jitter leave the ceiling in place, with no overflow
  // from the growing attempt count.
  for (int i = 0; i < 100; ++i) backoff.next(0.99);
  EXPECT_EQ(backoff.next(0.0).count(), 5000);
  // A session that lived long enough earns a fresh start.
  backoff.session_ended(protocol::Backoff::kStableSession);
  EXPECT_EQ(backoff.next(0.0).count(), 1000);
}

TEST(Protocol, BackoffFollowsTheReferenceClient) {
  // The delay is 1000 doubled per attempt and capped at 5000: attempt 1 gives 2000, and attempt 5
  // would give 32000 but is capped.
  EXPECT_EQ(protocol::backoff_delay(0, 0.0).count(), 1000);
  EXPECT_EQ(protocol::backoff_delay(0, 0.15).count(), 1075);  // odd tenth: 1000 + 75
  EXPECT_EQ(protocol::backoff_delay(1, 0.0).count(), 2000);
  EXPECT_EQ(protocol::backoff_delay(5, 0.0).count(), 5000);
  // The ceiling holds even at attempt 60 with a near-maximal jitter draw.
  EXPECT_EQ(protocol::backoff_delay(60, 0.99).count(), 5000);
}

TEST(Subscription, OneConnectionPerKeyAndEventsTaggedWithIds) {
  FixtureServer f(sio_fixture());
  TestApp app;
  // The same server is reached by a URL with a trailing slash and one without, under two
  // connections with different tokens.
  std::string c1 = add_connection(app, f.url() + "/", "t1");
  std::string c2 = add_connection(app, f.url(), "t2");
  EXPECT_EQ(app.ok("connections_subscribe_project", subscribe_args(c1, "p1")),
            (json::object{{"ok", true}}));
  EXPECT_EQ(expect_line(f, "connect"), "connect t1");
  EXPECT_EQ(expect_line(f, "join"), R"(join "p1")");
  // Subscribing the same connection and project again succeeds without producing a new connect
  // line.
  EXPECT_EQ(app.ok("connections_subscribe_project", subscribe_args(c1, "p1")),
            (json::object{{"ok", true}}));
  app.ok("connections_subscribe_project", subscribe_args(c2, "p1"));
  EXPECT_EQ(expect_line(f, "connect"), "connect t2");  // not a second "connect t1"
  {
    // The registry is keyed by connection and project, so two connections on one project make two
    // clients.
    auto registry = app.context().sockets.lock();
    EXPECT_EQ((*registry)->clients.size(), 2u);
  }

  // Five emits: one with an extra argument, one with none, one binary. Four of them reach each
  // client, eight events in all.
  f.process().write_line(R"(emit ["note:created",{"id":"n"},"extra"])");
  f.process().write_line(R"(emit ["experiment:updated"])");
  f.process().write_line(R"(emit ["project:deleted",{"id":"x"}])");
  f.process().write_line("emitbinary experiment:created");
  f.process().write_line(R"(emit ["project:created",{"id":"last"}])");
  // The last event is emitted after the unknown one: once it is in, nothing else can come.
  remote_events(app, 8);
  // Waiting 200 ms more after the count is met gives a wrongly forwarded event time to arrive and
  // break the exact count.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto events = remote_events(app, 8);
  ASSERT_EQ(events.size(), 8u);  // the unknown event is not forwarded
  std::map<std::string, int> per_connection;
  for (const auto& e : events) {
    per_connection[std::string(e.at("connectionId").as_string())]++;
    EXPECT_EQ(e.at("projectId"), "p1");
    const auto& name = e.at("event").as_string();
    if (name == "note:created") {
      EXPECT_EQ(e.at("payload"), (json::object{{"id", "n"}}));
    }
    // The bare event and the binary one both forward a null payload.
    if (name == "experiment:updated" || name == "experiment:created") {
      EXPECT_TRUE(e.at("payload").is_null());
    }
    if (name == "project:created") {
      EXPECT_EQ(e.at("payload"), (json::object{{"id", "last"}}));
    }
  }
  EXPECT_EQ(per_connection[c1], 4);
  EXPECT_EQ(per_connection[c2], 4);

  EXPECT_EQ(app.ok("connections_unsubscribe_project", subscribe_args(c1, "p1")),
            (json::object{{"ok", true}}));
  // Unsubscribing a project that was never subscribed still reports ok.
  EXPECT_EQ(app.ok("connections_unsubscribe_project", subscribe_args(c1, "never")),
            (json::object{{"ok", true}}));
  // Only c2's client remains after c1 leaves.
  auto registry = app.context().sockets.lock();
  EXPECT_EQ((*registry)->clients.size(), 1u);
}

TEST(Subscription, ReconnectionJoinsTheProjectAgain) {
  FixtureServer f(sio_fixture());
  TestApp app;
  std::string c = add_connection(app, f.url(), "tok");
  app.ok("connections_subscribe_project", subscribe_args(c, "p9"));
  EXPECT_EQ(expect_line(f, "join"), R"(join "p9")");
  // drop closes the socket from the fixture side, and the client reconnects with the same token
  // and rejoins without any command.
  f.process().write_line("drop");
  EXPECT_EQ(expect_line(f, "connect"), "connect tok");
  EXPECT_EQ(expect_line(f, "join"), R"(join "p9")");
  // A server that keeps no sessions cannot replay what was missed: the view is told to reload.
  // Still forwarding after the reconnection.
  f.process().write_line(R"(emit ["note:created",1])");
  // Two events in total: the resync notice raised after a non-resumable reconnect, then the
  // emitted one with its scalar payload.
  auto events = remote_events(app, 2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].at("event"), "project:resync");
  EXPECT_EQ(events[1].at("payload"), 1);
}

// A server that keeps sessions replays what a dropped client missed; when it has lost the
// session, the client says so and the project view reloads.
TEST(Subscription, ReconnectionResumesTheSessionOrAsksForAReload) {
  // The recovery option makes the fixture keep sessions and replay missed packets.
  FixtureServer f(sio_fixture(), {"recovery"});
  TestApp app;
  std::string c = add_connection(app, f.url(), "tok");
  app.ok("connections_subscribe_project", subscribe_args(c, "p1"));
  EXPECT_EQ(expect_line(f, "join"), R"(join "p1")");
  f.process().write_line(R"(emit ["note:created",{"n":1}])");
  ASSERT_EQ(remote_events(app, 1).size(), 1u);  // resuming needs the offset of one event
  // dropemit drops the client and emits while it is away; the resumed connect delivers that event.
  f.process().write_line(R"(dropemit ["note:created",{"n":2}])");
  EXPECT_EQ(expect_line(f, "connect"), "connect tok resumed");
  EXPECT_EQ(expect_line(f, "join"), R"(join "p1")");
  ASSERT_EQ(remote_events(app, 2).size(), 2u);
  // dropforget drops the client and forgets its session, so the next connect is plain and event n
  // 3 never reaches the app.
  f.process().write_line(R"(dropforget ["note:created",{"n":3}])");
  EXPECT_EQ(expect_line(f, "connect"), "connect tok");
  f.process().write_line(R"(emit ["note:created",{"n":4}])");
  auto events = remote_events(app, 4);
  ASSERT_EQ(events.size(), 4u);
  std::vector<json::value> seen;
  for (const auto& e : events) {
    seen.push_back(e.at("event") == "note:created" ? e.at("payload").as_object().at("n")
                                                   : e.at("event"));
  }
  // In the running totals, n 3 is missing and a resync notice with a null payload takes its place.
  EXPECT_EQ(seen, (std::vector<json::value>{1, 2, "project:resync", 4}));
  EXPECT_TRUE(events[2].at("payload").is_null());
}

TEST(Subscription, SessionEndedByTheServerIsReplacedOnTheNextSubscribe) {
  FixtureServer f(sio_fixture());
  TestApp app;
  std::string c = add_connection(app, f.url(), "tok");
  app.ok("connections_subscribe_project", subscribe_args(c, "p1"));
  EXPECT_EQ(expect_line(f, "join"), R"(join "p1")");
  f.process().write_line("kick");  // a server-side disconnect: the client does not come back
  // "done kick" confirms the fixture ended the session.
  EXPECT_EQ(expect_line(f, "done"), "done kick");
  // Waits up to about 2 s for the client to notice the disconnect; once alive() is false, the next
  // subscribe replaces the client.
  for (int i = 0; i < 100; ++i) {
    auto registry = app.context().sockets.lock();
    if (!(*registry)->clients.at(subscription_key(c, "p1"))->alive()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The dead client under the same key is replaced, as a fresh connect and join show.
  app.ok("connections_subscribe_project", subscribe_args(c, "p1"));
  EXPECT_EQ(expect_line(f, "connect"), "connect tok");
  EXPECT_EQ(expect_line(f, "join"), R"(join "p1")");
}

TEST(Subscription, FailuresStoreNothing) {
  FixtureServer f(sio_fixture());
  // A second fixture in garbage mode answers with malformed protocol data.
  FixtureServer garbage(sio_fixture(), {"garbage"});
  TestApp app;
  struct Case {
    std::string url;
    std::string token;
    std::string contains;
  };
  // Each case fails at a different stage: the server refuses the token, the handshake cannot be
  // parsed, nobody listens, the scheme is not http, or TLS meets a plain server.
  const Case cases[] = {
      {f.url(), "refused", "Sessione non valida"},
      {garbage.url(), "g", "non valido"},
      {"http://127.0.0.1:" + std::to_string(testing::free_port()), "x", "refused"},
      {"ftp://127.0.0.1:1", "y", "http"},
      {"https://127.0.0.1:" + std::to_string(f.port()), "z", ""},  // TLS to a plain server
  };
  for (const auto& k : cases) {
    std::string c = add_connection(app, k.url, k.token);
    auto started = std::chrono::steady_clock::now();
    auto r = app.call("connections_subscribe_project", subscribe_args(c, "p"));
    ASSERT_FALSE(r.ok()) << k.url;
    EXPECT_NE(r.message().find(k.contains), std::string::npos) << r.message();
    // The connection id embeds the token and may appear in the text, so only the token followed by
    // a quote is looked for.
    EXPECT_EQ(r.message().find(k.token + "\""), std::string::npos);
    // Each failure must return within 21 s instead of hanging.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(21));
  }
  auto registry = app.context().sockets.lock();
  // None of the failed attempts leaves a client in the registry.
  EXPECT_TRUE((*registry)->clients.empty());
  auto unknown = app.call("connections_subscribe_project", subscribe_args("nope", "p"));
  EXPECT_EQ(unknown.message(), "Connessione non trovata");
}

TEST(Subscription, RealServerForwardsNoteCreated) {
  TestApp app;
  // Signs in to the shared real server and returns the new connection id.
  std::string c = testing::login_admin(app);
  auto project =
      app.ok("connections_remote_create_project",
             json::object{{"input", json::object{{"connectionId", c}, {"name", "Live"}}}});
  std::string p(project.as_object().at("id").as_string());
  auto experiment = app.ok(
      "connections_remote_create_experiment",
      json::object{{"input", json::object{{"connectionId", c}, {"projectId", p}, {"title", "E"}}}});
  std::string e(experiment.as_object().at("id").as_string());
  app.ok("connections_subscribe_project", subscribe_args(c, p));
  // The join is asynchronous on the server; retry the note until an event arrives.
  std::vector<json::object> events;
  // Each round can wait about 4 s inside remote_events, so the loop bounds the test at roughly 80
  // s.
  for (int i = 0; i < 20 && events.empty(); ++i) {
    app.ok(
        "connections_remote_create_note",
        json::object{
            {"input", json::object{{"connectionId", c}, {"experimentId", e}, {"body", "ciao"}}}});
    events = remote_events(app, 1);
  }
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0].at("event"), "note:created");
  EXPECT_EQ(events[0].at("connectionId"), json::value(c));
  EXPECT_EQ(events[0].at("projectId"), json::value(p));
  EXPECT_EQ(events[0].at("payload").as_object().at("body"), "ciao");
  // Unsubscribing removes the live client from the registry.
  app.ok("connections_unsubscribe_project", subscribe_args(c, p));
}

}  // namespace
}  // namespace nembrel::socket_manager
