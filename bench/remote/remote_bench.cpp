// Two figures, each against a baseline measured in the same run:
//  1. `connections_remote_experiments` through the dispatcher (lock, connection lookup,
//     credential read, fresh libcurl handle, JSON parse) vs. the same GET made with bare
//     libcurl (fresh handle, body kept as bytes). Goal: median ratio <= 1.2.
//  2. Live-event latency: from the Socket.IO server's emit (its own clock stamp) to the
//     "remote-event" line printed by `nembrel stdio`; median and p99.
#include <curl/curl.h>

#include <algorithm>
#include <cstdio>

#include "remote/collab_server.h"
#include "support/test_support.h"

using namespace nembrel;
using Clock = std::chrono::steady_clock;

namespace {

// Converts the time since start on the steady clock to milliseconds as a double, so
// sub-millisecond round trips keep their fraction.
double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Nearest-rank percentile: it sorts a copy, then takes the index p times the count, truncated and
// capped at the last element. With 300 samples, p 0.5 picks index 150 and p 0.99 picks index 297.
// The vector is taken by value, so the caller's samples stay in their order.
double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * v.size()))];
}

// libcurl write callback that appends each chunk of s*n bytes to the std::string given as
// WRITEDATA. It returns the full count because libcurl aborts the transfer if it gets back less.
size_t keep(char* d, size_t s, size_t n, void* out) {
  static_cast<std::string*>(out)->append(d, s * n);
  return s * n;
}

// Times one GET with the same JSON and bearer headers the dispatcher sends. Handle creation and
// cleanup fall inside the timed span, to match a fresh handle per dispatcher call.
double bare_curl(const std::string& url, const std::string& token) {
  auto start = Clock::now();
  CURL* h = curl_easy_init();
  std::string body;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  headers = curl_slist_append(headers, ("Authorization: Bearer " + token).c_str());
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, keep);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  curl_easy_perform(h);
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
  return ms_since(start);
}

void round_trip() {
  auto& server = nembrel::testing::CollabServer::shared();
  nembrel::testing::TestApp app;
  // login_admin yields the connection id, which every request below passes as connectionId.
  std::string c = nembrel::testing::login_admin(app);
  auto project =
      app.ok("connections_remote_create_project",
             json::object{{"input", json::object{{"connectionId", c}, {"name", "Bench"}}}});
  std::string p(project.as_object().at("id").as_string());
  // Twenty experiments give each listing a body large enough for the JSON parse to count.
  for (int i = 0; i < 20; ++i) {
    app.ok("connections_remote_create_experiment",
           json::object{{"input", json::object{{"connectionId", c},
                                               {"projectId", p},
                                               {"title", "E" + std::to_string(i)}}}});
  }
  // The bearer token is read from the credential store under the connection id, so the bare
  // requests authenticate the same way the dispatcher does.
  auto stored = app.context().credentials.read("com.tarvane.nembrel.connections", c);
  std::string token = stored.value().value();
  json::value args = json::object{{"input", json::object{{"connectionId", c}, {"projectId", p}}}};
  std::string url = server.url() + "/api/projects/" + p + "/experiments";

  std::vector<double> ours, bare;
  // Thirty unmeasured warm-up pairs. The comma operator runs both requests on each pass.
  for (int i = 0; i < 30; ++i)
    (void)app.call("connections_remote_experiments", args), bare_curl(url, token);
  for (int i = 0; i < 300; ++i) {  // interleaved, so drift affects both alike
    auto start = Clock::now();
    auto r = app.call("connections_remote_experiments", args);
    ours.push_back(ms_since(start));
    // A failed call is reported but its time is still kept as a sample.
    if (!r.ok()) std::fprintf(stderr, "failed: %s\n", r.message().c_str());
    bare.push_back(bare_curl(url, token));
  }
  double m_ours = percentile(ours, 0.5), m_bare = percentile(bare, 0.5);
  std::printf(
      "remote round trip (20 experiments, 300 samples): dispatcher median %.3f ms, bare libcurl "
      "median %.3f ms\n",
      m_ours, m_bare);
  std::printf("  ratio dispatcher/bare: %.3f (goal <= 1.2); p99 %.3f vs %.3f ms\n", m_ours / m_bare,
              percentile(ours, 0.99), percentile(bare, 0.99));
}

void event_latency() {
  nembrel::testing::FixtureServer sio(nembrel::testing::repo_root() / "tests" / "socket_manager" /
                                      "fixtures" / "sio_fixture.js");
  nembrel::testing::TempDir home;
  nembrel::testing::NodeProcess stdio(
      {NEMBREL_BINARY_PATH, "stdio"},
      {"NEMBREL_KEYRING=file", "XDG_DATA_HOME=" + (home.path() / "data").string(),
       "XDG_CONFIG_HOME=" + (home.path() / "config").string()},
      home.path() / "stderr.log");
  // Sends one request line tagged with id, then reads lines until one carries an "id" field,
  // skipping event lines. An empty read returns a null json value.
  auto call = [&](int id, const char* cmd, json::object args) {
    stdio.write_line(write_json(json::object{{"id", id}, {"cmd", cmd}, {"args", args}}));
    for (;;) {
      auto line = stdio.read_line();
      if (line.empty()) return json::value();
      auto v = parse_json(line);
      if (v && v->is_object() && v->as_object().contains("id")) return v.value();
    }
  };
  auto login = call(
      1, "connections_login",
      {{"input",
        json::object{{"name", "s"}, {"url", sio.url()}, {"username", "u"}, {"password", "p"}}}});
  std::string c(login.as_object().at("result").as_object().at("id").as_string());
  auto sub = call(2, "connections_subscribe_project",
                  {{"input", json::object{{"connectionId", c}, {"projectId", "p"}}}});
  // Without a confirmed subscription no events would arrive and the loop below would block, so the
  // run stops here.
  if (!sub.as_object().at("ok").as_bool()) {
    std::printf("subscribe failed: %s\n", write_json(sub).c_str());
    return;
  }
  std::vector<double> latency;
  // 230 emits, of which the first 30 are dropped, leaving the 200 samples the report names.
  for (int i = 0; i < 230; ++i) {
    // "stamp" asks the fixture server to emit one event carrying its clock reading.
    sio.process().write_line("stamp");
    for (;;) {
      auto line = stdio.read_line();
      if (line.empty()) return;
      auto v = parse_json(line);
      if (!v || !v->is_object() || !v->as_object().contains("event")) continue;
      // Wall clock in epoch milliseconds, because the stamp comes from another process and
      // steady_clock readings have no shared origin across processes.
      double now = std::chrono::duration<double, std::milli>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
      // The server's stamp sits two payload levels deep in the event line.
      double t = v->as_object()
                     .at("payload")
                     .as_object()
                     .at("payload")
                     .as_object()
                     .at("t")
                     .to_number<double>();
      if (i >= 30) latency.push_back(now - t);  // the first ones warm up
      break;
    }
  }
  std::printf(
      "event latency emit -> stdio \"remote-event\" line (200 samples): median %.3f ms, p99 %.3f "
      "ms\n",
      percentile(latency, 0.5), percentile(latency, 0.99));
}

}  // namespace

// The round-trip figure runs first, then the event latency. Each builds and tears down its own
// servers and processes.
int main() {
  round_trip();
  event_latency();
  return 0;
}
