// Browser mode, exercised over real HTTP against the real `nembrel serve`.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <regex>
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
               const std::vector<std::string>& headers = {}, const std::string& body = "") {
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
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 30L);
  if (curl_easy_perform(curl.get()) == CURLE_OK) {
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &reply.status);
  }
  return reply;
}

class WebHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{nembrel_binary(), "serve", "--port", "0"},
        std::map<std::string, std::string>{{"XDG_DATA_HOME", (dir.path() / "data").string()},
                                           {"XDG_CONFIG_HOME", (dir.path() / "cfg").string()},
                                           {"HOME", dir.path().string()},
                                           {"NEMBREL_KEYRING", "file"}});
    auto line = server->read_line();
    ASSERT_TRUE(line.has_value());
    std::smatch m;
    ASSERT_TRUE(std::regex_match(*line, m,
                                 std::regex(R"((http://127\.0\.0\.1:\d+)/\?token=([0-9a-f]{64}))")))
        << *line;
    base = m[1];
    token = m[2];
    cookie = "Cookie: nembrel_token_" + base.substr(base.rfind(':') + 1) + "=" + token;
  }

  TempDir dir;
  std::unique_ptr<BackgroundProcess> server;
  std::string base, token, cookie;
};

TEST_F(WebHostTest, TokenIsExchangedForAStrictHttpOnlyCookie) {
  EXPECT_EQ(http("GET", base + "/").status, 401);
  EXPECT_EQ(http("GET", base + "/?token=" + std::string(64, '0')).status, 401);
  auto login = http("GET", base + "/?token=" + token);
  EXPECT_EQ(login.status, 302);
  EXPECT_NE(login.headers.find("Set-" + cookie + "; Path=/; HttpOnly; SameSite=Strict"),
            std::string::npos)
      << login.headers;
  EXPECT_NE(login.headers.find("Location: /index.html"), std::string::npos);

  auto page = http("GET", base + "/index.html", {cookie});
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.headers.find("Content-Security-Policy: default-src 'self'; script-src 'self';"),
            std::string::npos);
  EXPECT_NE(page.body.find("<html"), std::string::npos);
  EXPECT_EQ(http("GET", base + "/no/such/file.js", {cookie}).status, 404);
}

// A HEAD answer ends with its headers: on a kept-alive connection, body bytes would be read as
// the next answer.
TEST_F(WebHostTest, HeadAnswerCarriesNoBody) {
  const std::string port = base.substr(base.rfind(':') + 1);
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
  ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  timeval timeout{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const std::string head = "Host: 127.0.0.1:" + port + "\r\n" + cookie + "\r\n";
  const std::string requests = "HEAD /index.html HTTP/1.1\r\n" + head + "\r\n" +
                               "GET /no/such/file.js HTTP/1.1\r\n" + head +
                               "Connection: close\r\n\r\n";
  ASSERT_EQ(::write(fd, requests.data(), requests.size()), static_cast<ssize_t>(requests.size()));
  std::string answers;
  char chunk[4096];
  for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) answers.append(chunk, n);
  ::close(fd);
  ASSERT_TRUE(answers.starts_with("HTTP/1.1 200")) << answers.substr(0, 200);
  const size_t end_of_head = answers.find("\r\n\r\n");
  ASSERT_NE(end_of_head, std::string::npos);
  EXPECT_TRUE(answers.substr(end_of_head + 4).starts_with("HTTP/1.1 404"))
      << answers.substr(end_of_head + 4, 200);
}

TEST_F(WebHostTest, ForeignHostOrOriginIsRefused) {
  const auto port = base.substr(base.rfind(':') + 1);
  EXPECT_EQ(http("GET", base + "/index.html", {cookie, "Host: evil.example:" + port}).status, 403);
  EXPECT_EQ(
      http("POST", base + "/ipc/db_health", {cookie, "Origin: http://evil.example"}, "{}").status,
      403);
  EXPECT_EQ(http("POST", base + "/ipc/db_health", {cookie, "Origin: " + base}, "{}").status, 200);
}

TEST_F(WebHostTest, IpcRepliesAndErrors) {
  struct Case {
    std::string path, body, reply;
  };
  const Case cases[] = {
      {"/ipc/db_health", "{}", R"({"ok":true,"result":{"migrationsApplied":4,"ok":true}})"},
      {"/ipc/db_health", "", R"({"ok":true,"result":{"migrationsApplied":4,"ok":true}})"},
      {"/ipc/nope", "{}", R"({"error":"unknown command `nope`","ok":false})"},
      {"/ipc/db_health", "{", R"({"error":"malformed JSON body: incomplete JSON","ok":false})"},
  };
  for (const auto& c : cases) {
    auto r = http("POST", base + c.path, {cookie, "Content-Type: application/json"}, c.body);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body.substr(0, c.reply.size() - 2), c.reply.substr(0, c.reply.size() - 2))
        << c.path;
  }
  // The file browser answers only while a dialog is open; a dialog is answered only once.
  EXPECT_EQ(http("GET", base + "/host/fs?dialog=x&path=/", {cookie}).status, 404);
  EXPECT_EQ(http("POST", base + "/host/dialog/x", {cookie}, R"({"path":null})").status, 409);
  EXPECT_EQ(http("DELETE", base + "/index.html", {cookie}).status, 405);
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
  void run(const std::string& url, const std::string& cookie) {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    curl_slist* list = curl_slist_append(nullptr, cookie.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, this);
    curl_easy_setopt(curl.get(), CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl.get(), CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl.get(), CURLOPT_XFERINFODATA, this);
    curl_easy_perform(curl.get());
    curl_slist_free_all(list);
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
  std::thread stream([&] { events.run(base + "/events", cookie); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  HttpReply picked;
  std::thread call([&] { picked = http("POST", base + "/ipc/code_pick_folder", {cookie}, "{}"); });

  auto id = events.wait_for_dialog_id();
  ASSERT_TRUE(id.has_value()) << events.received;
  auto listing =
      http("GET", base + "/host/fs?dialog=" + *id + "&path=" + (dir.path() / "scripts").string(),
           {cookie});
  EXPECT_EQ(listing.status, 200);
  EXPECT_NE(
      listing.body.find(R"("entries":[{"kind":"dir","name":"sub"},{"kind":"file","name":"a.py"}])"),
      std::string::npos)
      << listing.body;
  // A start folder that does not exist opens the nearest one above it.
  auto fallback = http("GET",
                       base + "/host/fs?dialog=" + *id +
                           "&path=" + (dir.path() / "scripts" / "missing" / "deeper").string(),
                       {cookie});
  EXPECT_NE(fallback.body.find(R"("path":")" + (dir.path() / "scripts").string() + "\""),
            std::string::npos)
      << fallback.body;
  const std::string answer = R"({"path":")" + (dir.path() / "scripts").string() + R"("})";
  EXPECT_EQ(http("POST", base + "/host/dialog/" + *id, {cookie}, answer).status, 200);
  EXPECT_EQ(http("POST", base + "/host/dialog/" + *id, {cookie}, answer).status, 409);
  call.join();
  EXPECT_NE(picked.body.find(R"("path":")" + (dir.path() / "scripts").string()), std::string::npos)
      << picked.body;
  EXPECT_EQ(http("GET", base + "/host/fs?dialog=" + *id + "&path=/", {cookie}).status, 404);

  // The page goes away while a dialog is open: the dialog counts as cancelled and the worker
  // is free again.
  std::thread second(
      [&] { picked = http("POST", base + "/ipc/code_pick_folder", {cookie}, "{}"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  events.stop = true;
  stream.join();
  second.join();
  EXPECT_EQ(picked.body, R"({"ok":true,"result":null})");
  EXPECT_EQ(http("POST", base + "/ipc/db_health", {cookie}, "{}").status, 200);
}

}  // namespace
}  // namespace nembrel::testing
