#include "nembrel_lib/hosts/web_host.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "nembrel_lib/commands/worker.h"
#include "nembrel_lib/hosts/assets.h"
#include "nembrel_lib/hosts/call_protocol.h"
#include "nembrel_lib/hosts/dialog_broker.h"
#include "nembrel_lib/hosts/startup.h"
#include "nembrel_lib/hosts/web_guard.h"

namespace nembrel::host {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// Datasets arrive whole in one call; anything beyond this is refused rather than buffered.
constexpr size_t kMaxBody = 512ull * 1024 * 1024;

class EventStream;

// The Host side of browser mode: events go to every open SSE stream; dialogs go through the
// broker and are drawn by the page.
class WebHost final : public Host {
 public:
  explicit WebHost(asio::io_context& io) : io_(io) {}

  void emit(std::string_view event, const json::value& payload) override;
  std::optional<std::string> show_dialog(const DialogRequest& request) override;

  void add_stream(const std::shared_ptr<EventStream>& s);
  void remove_stream(const std::shared_ptr<EventStream>& s);
  DialogBroker& dialogs() { return dialogs_; }

 private:
  // Runs on the io thread.
  void broadcast(const std::string& frame);

  asio::io_context& io_;
  std::mutex mutex_;
  std::set<std::shared_ptr<EventStream>> streams_;
  DialogBroker dialogs_;
};

std::string sse_frame(std::string_view event, const json::value& payload) {
  return "event: " + std::string(event) + "\ndata: " + write_json(payload) + "\n\n";
}

// One open GET /events: headers first, then frames as they come; a read that ends tells us the
// page went away.
class EventStream : public std::enable_shared_from_this<EventStream> {
 public:
  EventStream(tcp::socket socket, WebHost& host) : socket_(std::move(socket)), host_(host) {}

  void start() {
    queue_.push_back(
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
        "X-Content-Type-Options: nosniff\r\nConnection: keep-alive\r\n\r\n: connected\n\n");
    write_next();
    watch_for_close();
  }

  // io thread only.
  void send(const std::string& frame) {
    queue_.push_back(frame);
    if (queue_.size() == 1) write_next();
  }

 private:
  void write_next() {
    auto self = shared_from_this();
    asio::async_write(socket_, asio::buffer(queue_.front()), [self](beast::error_code ec, size_t) {
      if (ec) return self->close();
      self->queue_.pop_front();
      if (!self->queue_.empty()) self->write_next();
    });
  }
  void watch_for_close() {
    auto self = shared_from_this();
    socket_.async_read_some(asio::buffer(scratch_), [self](beast::error_code ec, size_t) {
      if (ec) return self->close();
      self->watch_for_close();
    });
  }
  void close() {
    if (closed_) return;
    closed_ = true;
    beast::error_code ignored;
    socket_.close(ignored);
    host_.remove_stream(shared_from_this());
  }

  tcp::socket socket_;
  WebHost& host_;
  std::deque<std::string> queue_;
  std::array<char, 256> scratch_{};
  bool closed_ = false;
};

void WebHost::emit(std::string_view event, const json::value& payload) {
  asio::post(io_, [this, frame = sse_frame(event, payload)] { broadcast(frame); });
}

void WebHost::broadcast(const std::string& frame) {
  std::set<std::shared_ptr<EventStream>> streams;
  {
    std::lock_guard lock(mutex_);
    streams = streams_;
  }
  for (const auto& s : streams) s->send(frame);
}

std::optional<std::string> WebHost::show_dialog(const DialogRequest& request) {
  return dialogs_.ask(request, [this](const json::object& dialog) {
    {
      std::lock_guard lock(mutex_);
      if (streams_.empty()) return false;  // no page to draw it
    }
    emit("host:dialog", dialog);
    return true;
  });
}

void WebHost::add_stream(const std::shared_ptr<EventStream>& s) {
  std::lock_guard lock(mutex_);
  streams_.insert(s);
}

void WebHost::remove_stream(const std::shared_ptr<EventStream>& s) {
  bool none_left = false;
  {
    std::lock_guard lock(mutex_);
    streams_.erase(s);
    none_left = streams_.empty();
  }
  // With no page left, nobody can answer an open dialog: release the worker.
  if (none_left) dialogs_.cancel_all();
}

struct Server {
  asio::io_context& io;
  WebHost& host;
  commands::CommandWorker& worker;
  uint16_t port;
  std::string token;
};

Response make_response(const Request& req, http::status status, std::string body,
                       std::string_view type) {
  Response res{status, req.version()};
  res.set(http::field::content_type, type);
  res.set("Content-Security-Policy", kContentSecurityPolicy);
  res.set("X-Content-Type-Options", "nosniff");
  res.set("Referrer-Policy", "no-referrer");
  res.set(http::field::cache_control, "no-store");
  res.set("X-Frame-Options", "DENY");
  res.keep_alive(req.keep_alive());
  res.body() = std::move(body);
  res.prepare_payload();
  // A HEAD answer carries the length of the body it stands for, never the body itself: on a
  // kept-alive connection those bytes would be read as the next answer.
  if (req.method() == http::verb::head) res.body().clear();
  return res;
}

Response json_response(const Request& req, http::status status, const json::value& body) {
  return make_response(req, status, write_json(body), "application/json");
}

Response error_response(const Request& req, http::status status, std::string_view text) {
  return json_response(req, status, json::object{{"ok", false}, {"error", text}});
}

std::pair<std::string_view, std::string_view> split_target(std::string_view target) {
  auto q = target.find('?');
  if (q == std::string_view::npos) return {target, {}};
  return {target.substr(0, q), target.substr(q + 1)};
}

Response list_folder(const Request& req, Server& server, std::string_view query) {
  auto id = web::query_value(query, "dialog");
  if (!id || !server.host.dialogs().is_open(*id)) {
    return error_response(req, http::status::not_found, "no open dialog");
  }
  auto requested = web::query_value(query, "path").value_or("");
  std::filesystem::path dir = requested;
  if (requested.empty()) {
    const char* home = std::getenv("HOME");
    dir = home && *home ? home : "/";
  }
  if (!dir.is_absolute())
    return error_response(req, http::status::bad_request, "path must be absolute");
  std::error_code ec;
  dir = std::filesystem::weakly_canonical(dir, ec);
  // A proposed start folder may not exist yet (a fresh account has no Documents): open the
  // nearest folder above it that does, as a native picker would.
  while (!std::filesystem::is_directory(dir, ec) && dir.has_parent_path() &&
         dir.parent_path() != dir) {
    dir = dir.parent_path();
  }
  json::array entries;
  std::vector<std::pair<std::string, bool>> found;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    const bool is_dir = it->is_directory(type_ec);
    found.emplace_back(it->path().filename().string(), is_dir);
  }
  if (ec) return error_response(req, http::status::unprocessable_entity, ec.message());
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second : a.first < b.first;
  });
  for (const auto& [name, is_dir] : found) {
    entries.emplace_back(
        json::object{{"name", to_valid_utf8(name)}, {"kind", is_dir ? "dir" : "file"}});
  }
  json::value parent = nullptr;
  if (dir.has_parent_path() && dir.parent_path() != dir)
    parent = json::string(dir.parent_path().string());
  return json_response(
      req, http::status::ok,
      json::object{{"path", dir.string()}, {"parent", parent}, {"entries", entries}});
}

Response answer_dialog(const Request& req, Server& server, std::string_view id) {
  auto body = parse_json(req.body());
  const json::value* path =
      body && body->is_object() ? body->as_object().if_contains("path") : nullptr;
  if (!path || !(path->is_null() || path->is_string())) {
    return error_response(req, http::status::bad_request, "expected {\"path\": text or null}");
  }
  std::optional<std::string> chosen;
  if (path->is_string()) chosen = std::string(path->as_string());
  if (!server.host.dialogs().answer(std::string(id), chosen)) {
    return error_response(req, http::status::conflict, "no open dialog with that id");
  }
  return json_response(req, http::status::ok, json::object{{"ok", true}});
}

// One HTTP connection: read a request, check it, answer, repeat while kept alive.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, Server& server) : stream_(std::move(socket)), server_(server) {}

  void start() { read(); }

 private:
  void read() {
    parser_.emplace();
    parser_->body_limit(kMaxBody);
    parser_->header_limit(16 * 1024);
    auto self = shared_from_this();
    http::async_read(stream_, buffer_, *parser_, [self](beast::error_code ec, size_t) {
      if (ec == http::error::body_limit) {
        return self->send(error_response(self->parser_->get(), http::status::payload_too_large,
                                         "request too large"),
                          false);
      }
      if (ec) return self->close();
      self->handle(self->parser_->release());
    });
  }

  void send(Response res, bool keep_reading = true) {
    auto out = std::make_shared<Response>(std::move(res));
    const bool keep = keep_reading && out->keep_alive();
    auto self = shared_from_this();
    http::async_write(stream_, *out, [self, out, keep](beast::error_code ec, size_t) {
      if (ec || !keep) return self->close();
      self->read();
    });
  }

  void close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.socket().close(ignored);
  }

  void handle(Request req) {
    const std::string host(req[http::field::host]);
    std::optional<std::string_view> origin;
    if (req.find(http::field::origin) != req.end()) origin = req[http::field::origin];
    if (!web::host_allowed(host, server_.port) || !web::origin_allowed(origin, server_.port)) {
      return send(error_response(req, http::status::forbidden, "forbidden"));
    }
    auto [path, query] = split_target(req.target());
    if (auto token = web::query_value(query, "token");
        token && req.method() == http::verb::get && web::same_secret(*token, server_.token)) {
      auto res = make_response(req, http::status::found, "", "text/plain");
      res.set(http::field::location, "/index.html");
      res.set(http::field::set_cookie, web::cookie_name(server_.port) + "=" + server_.token +
                                           "; Path=/; HttpOnly; SameSite=Strict");
      return send(std::move(res));
    }
    auto cookie = web::cookie_value(req[http::field::cookie], web::cookie_name(server_.port));
    if (!cookie || !web::same_secret(*cookie, server_.token)) {
      return send(error_response(req, http::status::unauthorized, "unauthorized"));
    }
    route(std::move(req), path, query);
  }

  void route(Request req, std::string_view path, std::string_view query) {
    const bool get = req.method() == http::verb::get, post = req.method() == http::verb::post;
    if (post && path.starts_with("/ipc/")) return call(std::move(req), path.substr(5));
    if (get && path == "/events") return open_events();
    if (get && path == "/host/fs") return send(list_folder(req, server_, query));
    if (post && path.starts_with("/host/dialog/")) {
      return send(answer_dialog(req, server_, path.substr(13)));
    }
    if (!get && req.method() != http::verb::head) {
      return send(error_response(req, http::status::method_not_allowed, "method not allowed"));
    }
    const Asset* asset = find_asset(path);
    if (!asset) return send(error_response(req, http::status::not_found, "not found"));
    send(make_response(req, http::status::ok, std::string(asset->data), asset->mime));
  }

  void call(Request req, std::string_view command) {
    auto args = parse_call_args(req.body());
    if (!args) {
      return send(json_response(req, http::status::ok, call_answer(args.error())));
    }
    auto self = shared_from_this();
    auto shared_req = std::make_shared<Request>(std::move(req));
    server_.worker.submit(
        std::string(command), std::move(args.value()),
        [self, shared_req](Result<json::value> reply) {
          auto body = std::make_shared<json::object>(call_answer(std::move(reply)));
          asio::post(self->stream_.get_executor(), [self, shared_req, body] {
            self->send(json_response(*shared_req, http::status::ok, std::move(*body)));
          });
        });
  }

  void open_events() {
    auto stream = std::make_shared<EventStream>(stream_.release_socket(), server_.host);
    server_.host.add_stream(stream);
    stream->start();
  }

  beast::tcp_stream stream_;
  Server& server_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
};

void accept(tcp::acceptor& acceptor, Server& server) {
  acceptor.async_accept([&acceptor, &server](beast::error_code ec, tcp::socket socket) {
    if (!ec) std::make_shared<Session>(std::move(socket), server)->start();
    if (acceptor.is_open()) accept(acceptor, server);
  });
}

}  // namespace

int run_serve(const ServeOptions& options) {
  asio::io_context io;
  WebHost host(io);
  auto app = start_or_report(host);
  if (!app) return kStartupFailureStatus;

  tcp::acceptor acceptor(io);
  beast::error_code ec;
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), options.port);
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    std::cerr << "cannot listen on 127.0.0.1:" << options.port << ": " << ec.message() << '\n';
    return 1;
  }
  commands::CommandWorker worker(commands::all_commands(), app->context());
  Server server{io, host, worker, acceptor.local_endpoint().port(), web::new_token()};
  accept(acceptor, server);

  std::cout << "http://127.0.0.1:" << server.port << "/?token=" << server.token << std::endl;

  asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](beast::error_code, int) {
    host.dialogs().cancel_all(true);
    io.stop();
  });
  io.run();
  host.dialogs().cancel_all(true);
  worker.drain();
  return 0;
}

}  // namespace nembrel::host
