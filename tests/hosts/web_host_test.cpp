// Browser mode, exercised over real HTTP against the real `nembrel serve`.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include "support/test_support.h"

namespace nembrel::testing {
namespace {

struct HttpReply {
  long status = 0;
  std::string headers;
  std::string body;
};

size_t append(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

HttpReply http(const std::string& method, const std::string& url,
               const std::vector<std::string>& headers = {}, const std::string& body = "",
               long timeout_s = 30) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  curl_slist* list = nullptr;
  for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> list_owner(list, curl_slist_free_all);
  HttpReply reply;
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, list);
  if (method == "POST") curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, append);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, append);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &reply.headers);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, timeout_s);
  if (curl_easy_perform(curl.get()) == CURLE_OK) {
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &reply.status);
  }
  return reply;
}

// A plain TCP connection to the server, for requests curl would not send as they are.
struct RawConnection {
  int fd = -1;

  explicit RawConnection(const std::string& port) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
    ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    // Only a guard against a test hanging: every read below is expected to end well before.
    timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ~RawConnection() {
    if (fd >= 0) ::close(fd);
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool write(std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  // Everything until the server ends the connection; `closed` is false when the guard ran out
  // instead.
  std::string read_all(bool* closed = nullptr) {
    std::string out;
    char chunk[4096];
    ssize_t n;
    while ((n = ::read(fd, chunk, sizeof chunk)) > 0) out.append(chunk, n);
    if (closed) *closed = n == 0 || errno == ECONNRESET;
    return out;
  }
};

class WebHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::map<std::string, std::string> env{{"XDG_DATA_HOME", (dir.path() / "data").string()},
                                           {"XDG_CONFIG_HOME", (dir.path() / "cfg").string()},
                                           {"HOME", dir.path().string()},
                                           {"NEMBREL_KEYRING", "file"}};
    if (!limits.empty()) env["NEMBREL_SERVE_LIMITS"] = limits;
    std::vector<std::string> argv{nembrel_binary(), "serve", "--port", "0"};
    if (descriptor_limit > 0) {
      // exec keeps the pid, so the test can watch the server's own CPU time.
      argv.insert(argv.begin(),
                  {"/bin/sh", "-c",
                   "ulimit -n " + std::to_string(descriptor_limit) + " && exec \"$0\" \"$@\""});
    }
    server = std::make_unique<BackgroundProcess>(argv, env);
    auto line = server->read_line();
    ASSERT_TRUE(line.has_value());
    std::smatch m;
    ASSERT_TRUE(
        std::regex_match(*line, m, std::regex(R"((http://127\.0\.0\.1:(\d+))/#([0-9a-f]{64}))")))
        << *line;
    base = m[1];
    port = m[2];
    token = m[3];
    auth = "X-Nembrel-Token: " + token;
  }

  // A single-use ticket for GET /events.
  std::string ticket() {
    auto reply = http("POST", base + "/events/ticket", {auth}, "{}");
    std::smatch m;
    std::regex_search(reply.body, m, std::regex(R"re("ticket":"([0-9a-f]+)")re"));
    return m.empty() ? "" : m[1].str();
  }

  std::string limits;
  int descriptor_limit = 0;
  TempDir dir;
  std::unique_ptr<BackgroundProcess> server;
  std::string base, port, token, auth;
};

// Deadlines short enough to watch them pass, and room for two connections only.
class WebHostLimitsTest : public WebHostTest {
 protected:
  WebHostLimitsTest() { limits = "header_ms=300,body_ms=300,idle_ms=300,connections=2"; }
};

// Browsers send a host's cookies to all of its ports, so any other local service the user
// visits would get a cookie credential: the token is taken only from the page's own header
// (or, for the event stream, a single-use ticket bought with it).
TEST_F(WebHostTest, EveryCallNeedsTheLaunchTokenInItsHeader) {
  struct Case {
    std::string method, path;
    std::vector<std::string> headers;
    long status;
  };
  const std::string stolen_cookie = "Cookie: nembrel_token_" + port + "=" + token;
  const Case cases[] = {
      {"POST", "/ipc/db_health", {}, 401},
      {"POST", "/ipc/db_health", {stolen_cookie}, 401},
      {"POST", "/ipc/db_health", {"X-Nembrel-Token: " + std::string(64, '0')}, 401},
      {"POST", "/ipc/db_health", {"X-Nembrel-Token: " + token.substr(0, 63)}, 401},
      {"POST", "/ipc/db_health?token=" + token, {}, 401},
      {"GET", "/host/fs?dialog=x&path=/", {stolen_cookie}, 401},
      {"GET", "/host/thumb?dialog=x&path=/", {stolen_cookie}, 401},
      {"POST", "/host/dialog/x", {stolen_cookie}, 401},
      {"POST", "/events/ticket", {stolen_cookie}, 401},
      {"GET", "/events", {stolen_cookie}, 401},
      {"GET", "/events?ticket=" + token, {stolen_cookie}, 401},
      {"POST", "/ipc/db_health", {auth}, 200},
      {"GET", "/host/fs?dialog=x&path=/", {auth}, 404},
      {"GET", "/host/thumb?dialog=x&path=/", {auth}, 404},
      // The interface's files hold no secret: the page loads before it has read its token.
      {"GET", "/", {}, 200},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(http(c.method, base + c.path, c.headers, "{}").status, c.status)
        << c.method << " " << c.path << " " << (c.headers.empty() ? "" : c.headers[0]);
  }

  auto page = http("GET", base + "/index.html");
  EXPECT_EQ(page.status, 200);
  // WebAssembly may be compiled (the Parquet reader's decompressors); string eval may not.
  EXPECT_NE(
      page.headers.find(
          "Content-Security-Policy: default-src 'self'; script-src 'self' 'wasm-unsafe-eval';"),
      std::string::npos);
  EXPECT_EQ(page.headers.find(" 'unsafe-eval'"), std::string::npos);
  EXPECT_NE(page.body.find("<html"), std::string::npos);
  EXPECT_EQ(page.body.find(token), std::string::npos);
  EXPECT_EQ(http("GET", base + "/no/such/file.js").status, 404);

  // A ticket opens one event stream, once.
  const auto t = ticket();
  ASSERT_EQ(t.size(), 64u);
  const std::string open_events =
      "GET /events?ticket=" + t + " HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n\r\n";
  RawConnection first(port);
  ASSERT_TRUE(first.write(open_events));
  char head[12] = {};
  ASSERT_EQ(::read(first.fd, head, sizeof head), static_cast<ssize_t>(sizeof head));
  EXPECT_EQ(std::string(head, sizeof head), "HTTP/1.1 200");
  EXPECT_EQ(http("GET", base + "/events?ticket=" + t).status, 401);
}

// A HEAD answer ends with its headers: on a kept-alive connection, body bytes would be read as
// the next answer.
TEST_F(WebHostTest, HeadAnswerCarriesNoBody) {
  RawConnection connection(port);
  ASSERT_GE(connection.fd, 0);
  const std::string head = "Host: 127.0.0.1:" + port + "\r\n";
  const std::string requests = "HEAD /index.html HTTP/1.1\r\n" + head + "\r\n" +
                               "GET /no/such/file.js HTTP/1.1\r\n" + head +
                               "Connection: close\r\n\r\n";
  ASSERT_TRUE(connection.write(requests));
  const std::string answers = connection.read_all();
  ASSERT_TRUE(answers.starts_with("HTTP/1.1 200")) << answers.substr(0, 200);
  const size_t end_of_head = answers.find("\r\n\r\n");
  ASSERT_NE(end_of_head, std::string::npos);
  EXPECT_TRUE(answers.substr(end_of_head + 4).starts_with("HTTP/1.1 404"))
      << answers.substr(end_of_head + 4, 200);
}

TEST_F(WebHostTest, ForeignHostOrOriginIsRefused) {
  EXPECT_EQ(http("GET", base + "/index.html", {auth, "Host: evil.example:" + port}).status, 403);
  EXPECT_EQ(
      http("POST", base + "/ipc/db_health", {auth, "Origin: http://evil.example"}, "{}").status,
      403);
  EXPECT_EQ(http("POST", base + "/ipc/db_health", {auth, "Origin: " + base}, "{}").status, 200);
}

TEST_F(WebHostTest, IpcRepliesAndErrors) {
  struct Case {
    std::string path, body, reply;
  };
  const Case cases[] = {
      {"/ipc/db_health", "{}", R"({"ok":true,"result":{"migrationsApplied":7,"ok":true}})"},
      {"/ipc/db_health", "", R"({"ok":true,"result":{"migrationsApplied":7,"ok":true}})"},
      {"/ipc/nope", "{}", R"({"error":"unknown command `nope`","kind":"not-found","ok":false})"},
      {"/ipc/db_health", "{",
       R"({"error":"malformed JSON body: incomplete JSON","kind":"invalid-input","ok":false})"},
  };
  for (const auto& c : cases) {
    auto r = http("POST", base + c.path, {auth, "Content-Type: application/json"}, c.body);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body.substr(0, c.reply.size() - 2), c.reply.substr(0, c.reply.size() - 2))
        << c.path;
  }
  // The file browser answers only while a dialog is open; a dialog is answered only once.
  // Failures of the transport itself carry a kind as a command's do.
  const struct {
    std::string method, path, body;
    int status;
    std::string reply;
  } refused[] = {
      {"GET", "/host/fs?dialog=x&path=/", "", 404,
       R"({"error":"no open dialog","kind":"not-found","ok":false})"},
      {"POST", "/host/dialog/x", R"({"path":null})", 409,
       R"({"error":"no open dialog with that id","kind":"not-found","ok":false})"},
      {"DELETE", "/index.html", "", 405,
       R"({"error":"method not allowed","kind":"invalid-input","ok":false})"},
  };
  for (const auto& c : refused) {
    auto r = http(c.method, base + c.path, {auth}, c.body);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.body, c.reply) << c.path;
  }
  EXPECT_EQ(server->stop(), 0);
}

// Reads the SSE stream until `stop` is set; what arrived is in `received`.
struct EventReader {
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::string received;

  static size_t on_data(char* data, size_t size, size_t count, void* self) {
    auto* reader = static_cast<EventReader*>(self);
    std::lock_guard lock(reader->mutex);
    reader->received.append(data, size * count);
    return size * count;
  }
  static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<EventReader*>(self)->stop ? 1 : 0;
  }
  void run(const std::string& url) {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, this);
    curl_easy_setopt(curl.get(), CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl.get(), CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl.get(), CURLOPT_XFERINFODATA, this);
    curl_easy_perform(curl.get());
  }
  std::optional<std::string> wait_for_dialog_id() {
    for (int i = 0; i < 400; ++i) {
      {
        std::lock_guard lock(mutex);
        std::smatch m;
        if (std::regex_search(
                received, m,
                std::regex(R"re(event: host:dialog\ndata: .*"id":"([0-9a-f-]{36})")re"))) {
          return m[1].str();
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
  }
};

TEST_F(WebHostTest, DialogsAreDrawnByThePageAndAnsweredOnce) {
  std::filesystem::create_directories(dir.path() / "scripts" / "sub");
  std::ofstream(dir.path() / "scripts" / "a.py") << "print(1)\n";

  EventReader events;
  std::thread stream([&, url = base + "/events?ticket=" + ticket()] { events.run(url); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  HttpReply picked;
  std::thread call([&] { picked = http("POST", base + "/ipc/code_pick_folder", {auth}, "{}"); });

  auto id = events.wait_for_dialog_id();
  ASSERT_TRUE(id.has_value()) << events.received;
  auto listing =
      http("GET", base + "/host/fs?dialog=" + *id + "&path=" + (dir.path() / "scripts").string(),
           {auth});
  EXPECT_EQ(listing.status, 200);
  EXPECT_NE(
      listing.body.find(R"("entries":[{"kind":"dir","name":"sub"},{"kind":"file","name":"a.py"}])"),
      std::string::npos)
      << listing.body;
  // A start folder that does not exist opens the nearest one above it.
  auto fallback = http("GET",
                       base + "/host/fs?dialog=" + *id +
                           "&path=" + (dir.path() / "scripts" / "missing" / "deeper").string(),
                       {auth});
  EXPECT_NE(fallback.body.find(R"("path":")" + (dir.path() / "scripts").string() + "\""),
            std::string::npos)
      << fallback.body;
  // Thumbnails: an image by its content, whatever its name; anything else is refused.
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  std::ofstream(dir.path() / "scripts" / "foto.dat", std::ios::binary) << png;
  std::ofstream(dir.path() / "scripts" / "finta.png") << "<svg onload=alert(1)>";
  const auto thumb = [&](const std::string& path) {
    return http("GET", base + "/host/thumb?dialog=" + *id + "&path=" + path, {auth});
  };
  auto image = thumb((dir.path() / "scripts" / "foto.dat").string());
  EXPECT_EQ(image.status, 200);
  EXPECT_EQ(image.body, png);
  EXPECT_NE(image.headers.find("Content-Type: image/png"), std::string::npos) << image.headers;
  EXPECT_EQ(thumb((dir.path() / "scripts" / "finta.png").string()).status, 415);
  EXPECT_EQ(thumb((dir.path() / "scripts" / "manca.png").string()).status, 404);
  EXPECT_EQ(thumb("scripts/foto.dat").status, 400);
  const std::string answer = R"({"path":")" + (dir.path() / "scripts").string() + R"("})";
  EXPECT_EQ(http("POST", base + "/host/dialog/" + *id, {auth}, answer).status, 200);
  EXPECT_EQ(http("POST", base + "/host/dialog/" + *id, {auth}, answer).status, 409);
  call.join();
  EXPECT_NE(picked.body.find(R"("path":")" + (dir.path() / "scripts").string()), std::string::npos)
      << picked.body;
  EXPECT_EQ(http("GET", base + "/host/fs?dialog=" + *id + "&path=/", {auth}).status, 404);
  EXPECT_EQ(thumb((dir.path() / "scripts" / "foto.dat").string()).status, 404);

  // The page goes away while a dialog is open: the dialog counts as cancelled and the worker
  // is free again.
  std::thread second([&] { picked = http("POST", base + "/ipc/code_pick_folder", {auth}, "{}"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  events.stop = true;
  stream.join();
  second.join();
  EXPECT_EQ(picked.body, R"({"ok":true,"result":null})");
  EXPECT_EQ(http("POST", base + "/ipc/db_health", {auth}, "{}").status, 200);
}

long resident_kib(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return -1;
}

// A body is read only once its head has been accepted, and only up to its route's limit: a
// refused request is answered while its body is still unsent.
TEST_F(WebHostTest, BodiesAreReadOnlyAfterTheHeadIsAccepted) {
  struct Case {
    std::string request_line, headers;
    size_t length;
    std::string status;
  };
  const Case cases[] = {
      {"POST /ipc/db_health", "", 150u << 20, "401"},
      {"POST /ipc/db_health", auth + "\r\nOrigin: http://127.0.0.1:1\r\n", 150u << 20, "403"},
      {"POST /host/dialog/x", auth + "\r\n", 1u << 20, "413"},
      {"GET /index.html", "", 1u << 20, "413"},
  };
  for (const auto& c : cases) {
    RawConnection connection(port);
    ASSERT_GE(connection.fd, 0);
    ASSERT_TRUE(connection.write(c.request_line + " HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n" +
                                 c.headers + "Content-Length: " + std::to_string(c.length) +
                                 "\r\n\r\n" + std::string(1000, 'x')));
    bool closed = false;
    const auto answer = connection.read_all(&closed);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 " + c.status)) << c.request_line << ": " << answer;
    EXPECT_TRUE(closed) << c.request_line;
  }

  // Whole bodies pushed at the refusing server are never kept.
  const long before = resident_kib(server->pid());
  const std::string chunk(1 << 20, 'x');
  for (int i = 0; i < 3; ++i) {
    RawConnection connection(port);
    connection.write("POST /ipc/db_health HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                     "\r\nContent-Length: " + std::to_string(150u << 20) + "\r\n\r\n");
    for (int sent = 0; sent < 150 && connection.write(chunk); ++sent) {
    }
  }
  EXPECT_LT(resident_kib(server->pid()) - before, 32 * 1024);
  EXPECT_EQ(http("POST", base + "/ipc/db_health", {auth}, "{}").status, 200);
}

TEST_F(WebHostLimitsTest, SlowOrIdleConnectionsAreCutAtTheirDeadline) {
  const std::string host = "Host: 127.0.0.1:" + port + "\r\n";
  const std::string cases[] = {
      "GET /index.html HTTP/1.1\r\n" + host,           // a head that never ends
      "GET /index.html HTTP/1.1\r\n" + host + "\r\n",  // a kept-alive connection left idle
      "POST /ipc/db_health HTTP/1.1\r\n" + host + auth + "\r\nContent-Length: 100\r\n\r\n{",
  };
  for (const auto& request : cases) {
    RawConnection connection(port);
    ASSERT_TRUE(connection.write(request));
    bool closed = false;
    connection.read_all(&closed);
    EXPECT_TRUE(closed) << request;
  }
}

// Anyone on the machine can open connections without the token. Far more than the cap of
// connections held idle still leave the page's call answered: they are guests, the newest
// pushing out the oldest, and never take the slots of connections that showed the token.
class WebHostGuestsTest : public WebHostTest {
 protected:
  // Long deadlines: only the guest pool can free the way in time.
  WebHostGuestsTest() { limits = "header_ms=20000,idle_ms=20000"; }
};

TEST_F(WebHostGuestsTest, IdleConnectionsWithoutTheTokenNeverHoldOffACall) {
  std::vector<std::unique_ptr<RawConnection>> silent;
  for (int i = 0; i < 80; ++i) {
    silent.push_back(std::make_unique<RawConnection>(port));
    ASSERT_GE(silent.back()->fd, 0);
  }
  // Well below the 20 s the silent connections could otherwise hold every slot for.
  const auto reply = http("POST", base + "/ipc/db_health", {auth}, "{}", 8);
  EXPECT_EQ(reply.status, 200);
  bool closed = false;
  silent.front()->read_all(&closed);
  EXPECT_TRUE(closed) << "the oldest guest made room";
}

// Connections that showed the token are counted, streams and kept-alive ones alike: past the cap
// a new one is told the server is busy, and a slot comes free as soon as one of them closes.
TEST_F(WebHostTest, TheConnectionPastTheCapIsTold503) {
  const std::string ticket_request = "POST /events/ticket HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                                     "\r\n" + auth + "\r\nContent-Length: 2\r\n\r\n{}";
  std::vector<std::unique_ptr<RawConnection>> held;
  for (int i = 0; i < 64; ++i) {
    held.push_back(std::make_unique<RawConnection>(port));
    ASSERT_TRUE(held.back()->write(ticket_request));
    char answer[12] = {};
    ASSERT_EQ(::read(held.back()->fd, answer, sizeof answer), static_cast<ssize_t>(sizeof answer));
    ASSERT_EQ(std::string(answer, sizeof answer), "HTTP/1.1 200") << "connection " << i + 1;
  }
  const auto refused = http("POST", base + "/ipc/db_health", {auth}, "{}", 5);
  EXPECT_EQ(refused.status, 503);
  EXPECT_NE(refused.body.find("too many connections"), std::string::npos) << refused.body;
  // The page's files need no slot.
  EXPECT_EQ(http("GET", base + "/index.html", {}, "", 5).status, 200);

  held.pop_back();
  long status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (status != 200 && std::chrono::steady_clock::now() < deadline) {
    status = http("POST", base + "/ipc/db_health", {auth}, "{}", 5).status;
  }
  EXPECT_EQ(status, 200) << "the slot of the closed connection came free";
}

// Clock ticks of CPU time the process has used so far (user and system).
long cpu_ticks(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  // The command name may hold spaces; the fields after it are plain numbers.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) {
      stime = std::stol(field);
      break;
    }
  }
  return utime + stime;
}

// Out of descriptors, accepting again at once fails again at once: the server must wait for a
// descriptor to come free instead of spinning, and serve calls again once one has.
class WebHostDescriptorsTest : public WebHostTest {
 protected:
  WebHostDescriptorsTest() {
    limits = "header_ms=20000,guest_ms=20000,connections=1000,guests=1000";
    descriptor_limit = 64;
  }
};

TEST_F(WebHostDescriptorsTest, RunningOutOfDescriptorsPausesAcceptingInsteadOfSpinning) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a sanitized server's CPU time says nothing about spinning";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "a sanitized server's CPU time says nothing about spinning";
#endif
#endif
  std::vector<std::unique_ptr<RawConnection>> silent;
  for (int i = 0; i < 100; ++i) silent.push_back(std::make_unique<RawConnection>(port));
  // Let the server take what it can and meet the limit.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const long before = cpu_ticks(server->pid());
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const long used = cpu_ticks(server->pid()) - before;
  // A spinning acceptor burns about a core: some 200 ticks in two seconds.
  EXPECT_LT(used, 20) << "ticks of CPU while out of descriptors";

  silent.clear();
  const auto reply = http("POST", base + "/ipc/db_health", {auth}, "{}");
  EXPECT_EQ(reply.status, 200);
}

}  // namespace
}  // namespace nembrel::testing
