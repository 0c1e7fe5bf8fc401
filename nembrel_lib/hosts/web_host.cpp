#include "nembrel_lib/hosts/web_host.h"

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "nembrel_lib/commands/worker.h"
#include "nembrel_lib/hosts/assets.h"
#include "nembrel_lib/hosts/call_protocol.h"
#include "nembrel_lib/hosts/dialog_broker.h"
#include "nembrel_lib/hosts/dialog_files.h"
#include "nembrel_lib/hosts/startup.h"
#include "nembrel_lib/hosts/web_guard.h"
#include "nembrel_lib/hosts/web_routes.h"
#include "nembrel_lib/util/messages.h"

namespace nembrel::host {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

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
  EventStream(tcp::socket socket, WebHost& host, std::shared_ptr<void> slot)
      : socket_(std::move(socket)), host_(host), slot_(std::move(slot)) {}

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
    slot_.reset();
  }

  tcp::socket socket_;
  WebHost& host_;
  std::shared_ptr<void> slot_;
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

// The count of connections that showed the token, shared with the connections themselves: the
// last owner of a connection may be a worker thread holding a finished call, and may let go of
// it after the server has stopped.
struct ConnectionGate {
  std::atomic<size_t> open{0};
};

// One unit of the cap on connections that showed the token, held for the rest of the
// connection's life (an HTTP session, then the event stream it may become).
class Slot {
 public:
  explicit Slot(std::shared_ptr<ConnectionGate> gate) : gate_(std::move(gate)) { ++gate_->open; }
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  ~Slot() { --gate_->open; }

 private:
  std::shared_ptr<ConnectionGate> gate_;
};

class Session;

struct Server {
  asio::io_context& io;
  tcp::acceptor& acceptor;
  WebHost& host;
  commands::CommandWorker& worker;
  uint16_t port;
  std::string token;
  web::Limits limits;
  web::TicketBook tickets{};  // io thread only
  std::shared_ptr<ConnectionGate> gate = std::make_shared<ConnectionGate>();
  // Connections that have not shown the token yet, oldest first. io thread only.
  std::list<std::weak_ptr<Session>> guests{};
  asio::steady_timer accept_retry{io};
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

Response error_response(const Request& req, http::status status, ErrorKind kind,
                        std::string_view text) {
  return json_response(req, status, failure_answer(kind, text));
}

Response error_response(const Request& req, http::status status, std::string_view text) {
  return error_response(req, status, http_failure_kind(static_cast<unsigned>(status)), text);
}

// The page's file chooser reads only while one of its dialogs is open: a listing or a thumbnail
// outlives neither the dialog nor the token.
Response dialog_file(const Request& req, Server& server, std::string_view query,
                     dialog_files::Reply (*read)(std::string_view)) {
  auto id = web::query_value(query, "dialog");
  if (!id || !server.host.dialogs().is_open(*id)) {
    return error_response(req, http::status::not_found, "no open dialog");
  }
  auto reply = read(web::query_value(query, "path").value_or(""));
  return make_response(req, static_cast<http::status>(reply.status), std::move(reply.body),
                       reply.type);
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
    return error_response(req, http::status::conflict, ErrorKind::NotFound,
                          messages::kNoOpenDialog);
  }
  return json_response(req, http::status::ok, json::object{{"ok", true}});
}

// One HTTP connection: wait for a request, read and check its head, only then read a body the
// route allows, answer, repeat while kept alive. Every wait has a deadline, so a client that
// stalls holds its connection slot for a bounded time.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, Server& server) : stream_(std::move(socket)), server_(server) {}

  // Every connection starts as a guest; a full guest pool makes room by ending its oldest.
  void start() {
    auto& guests = server_.guests;
    while (!guests.empty() && guests.size() >= server_.limits.guests) {
      auto oldest = guests.front().lock();
      guests.pop_front();
      if (oldest) {
        oldest->guest_entry_.reset();
        oldest->close();
      }
    }
    guest_entry_ = guests.insert(guests.end(), weak_from_this());
    read_head();
  }

 private:
  bool guest() const { return !slot_; }

  // How long a wait may last: a guest's never longer than the guest deadline.
  std::chrono::milliseconds deadline(std::chrono::milliseconds limit) const {
    return guest() ? std::min(limit, server_.limits.guest) : limit;
  }

  void leave_guests() {
    if (!guest_entry_) return;
    server_.guests.erase(*guest_entry_);
    guest_entry_.reset();
  }

  // The request showed the token: the connection leaves the guest pool for a slot of its own,
  // if one is free.
  bool promote() {
    if (!guest()) return true;
    leave_guests();
    if (server_.gate->open >= server_.limits.connections) return false;
    slot_ = std::make_shared<Slot>(server_.gate);
    return true;
  }

  // A kept-alive connection between requests: it may stay quiet for the idle time-out, and the
  // header deadline starts with the next request's first byte.
  void wait_for_next() {
    if (buffer_.size() > 0) return read_head();
    stream_.expires_after(deadline(server_.limits.idle));
    auto self = shared_from_this();
    stream_.async_read_some(buffer_.prepare(4096), [self](beast::error_code ec, size_t n) {
      if (ec) return self->close();
      self->buffer_.commit(n);
      self->read_head();
    });
  }

  void read_head() {
    parser_.emplace();
    parser_->header_limit(web::kHeaderLimit);
    // The parser would judge a declared length against its own default while still reading the
    // head; the route's limit is applied once the head has been checked.
    parser_->body_limit(boost::none);
    stream_.expires_after(deadline(server_.limits.header));
    auto self = shared_from_this();
    http::async_read_header(stream_, buffer_, *parser_, [self](beast::error_code ec, size_t) {
      if (ec == http::error::header_limit) {
        return self->refuse(error_response(Request{}, http::status::request_header_fields_too_large,
                                           "request head too large"));
      }
      if (ec) return self->close();
      self->admit();
    });
  }

  web::Admission check(const Request& head) {
    std::optional<std::string_view> origin;
    if (head.find(http::field::origin) != head.end()) origin = head[http::field::origin];
    std::optional<uint64_t> length;
    if (auto declared = parser_->content_length()) length = *declared;
    web::Gate gate{server_.port,
                   server_.token,
                   server_.limits,
                   server_.tickets,
                   web::TicketBook::Clock::now(),
                   [this] { return promote(); }};
    return web::admit({.method = web::method_of(head.method()),
                       .target = head.target(),
                       .host = head[http::field::host],
                       .origin = origin,
                       .token = head[web::kTokenHeader],
                       .content_length = length,
                       .chunked = parser_->chunked()},
                      gate);
  }

  void admit() {
    const auto admission = check(parser_->get());
    if (!admission.admitted()) {
      return refuse(error_response(parser_->get(), static_cast<http::status>(admission.status),
                                   admission.refusal));
    }
    parser_->body_limit(admission.body_limit);
    if (parser_->is_done()) return handle(parser_->release());
    // A client that asked before sending its body (curl does for large ones) may send it now.
    if (parser_->get()[http::field::expect] == "100-continue") {
      continue_ = std::make_shared<std::string>("HTTP/1.1 100 Continue\r\n\r\n");
      auto self = shared_from_this();
      stream_.expires_after(server_.limits.body);
      asio::async_write(stream_, asio::buffer(*continue_), [self](beast::error_code ec, size_t) {
        if (ec) return self->close();
        self->read_body();
      });
      return;
    }
    read_body();
  }

  void read_body() {
    stream_.expires_after(server_.limits.body);
    auto self = shared_from_this();
    http::async_read(stream_, buffer_, *parser_, [self](beast::error_code ec, size_t) {
      if (ec == http::error::body_limit) {
        return self->refuse(error_response(self->parser_->get(), http::status::payload_too_large,
                                           "request too large"));
      }
      if (ec) return self->close();
      self->handle(self->parser_->release());
    });
  }

  void send(Response res) {
    auto out = std::make_shared<Response>(std::move(res));
    const bool keep = out->keep_alive();
    stream_.expires_after(server_.limits.body);
    auto self = shared_from_this();
    http::async_write(stream_, *out, [self, out, keep](beast::error_code ec, size_t) {
      if (ec || !keep) return self->close();
      self->wait_for_next();
    });
  }

  // Answers a request whose body will not be read, then ends the connection. The unread body
  // is drained for a moment so that closing does not reset the connection before the client
  // has read the answer; it is never kept.
  void refuse(Response res) {
    res.keep_alive(false);
    auto out = std::make_shared<Response>(std::move(res));
    stream_.expires_after(server_.limits.header);
    auto self = shared_from_this();
    http::async_write(stream_, *out, [self, out](beast::error_code ec, size_t) {
      if (ec) return self->close();
      beast::error_code ignored;
      self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
      self->drained_ = 0;
      self->stream_.expires_after(
          std::min(self->server_.limits.header, std::chrono::milliseconds(1000)));
      self->drain();
    });
  }

  void drain() {
    auto self = shared_from_this();
    stream_.async_read_some(asio::buffer(scratch_), [self](beast::error_code ec, size_t n) {
      self->drained_ += n;
      if (ec || self->drained_ > 1024 * 1024) return self->close();
      self->drain();
    });
  }

  void close() {
    leave_guests();
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.socket().close(ignored);
    slot_.reset();
  }

  void handle(Request req) {
    stream_.expires_never();
    const auto [path, query] = web::split_target(req.target());
    const auto [route, rest] = web::match_route(web::method_of(req.method()), path);
    switch (route->handler) {
      case web::Handler::Call:
        return call(std::move(req), rest);
      case web::Handler::BuyTicket:
        return send(json_response(
            req, http::status::ok,
            json::object{{"ticket", server_.tickets.issue(web::TicketBook::Clock::now())}}));
      case web::Handler::Events:
        return open_events();
      case web::Handler::ListFolder:
        return send(dialog_file(req, server_, query, dialog_files::list_folder));
      case web::Handler::Thumbnail:
        return send(dialog_file(req, server_, query, dialog_files::thumbnail));
      case web::Handler::AnswerDialog:
        return send(answer_dialog(req, server_, rest));
      case web::Handler::Asset:
        if (const Asset* asset = find_asset(path)) {
          return send(make_response(req, http::status::ok, std::string(asset->data), asset->mime));
        }
        return send(error_response(req, http::status::not_found, "not found"));
      case web::Handler::MethodNotAllowed:
        break;
    }
    send(error_response(req, http::status::method_not_allowed, "method not allowed"));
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
    auto stream =
        std::make_shared<EventStream>(stream_.release_socket(), server_.host, std::move(slot_));
    server_.host.add_stream(stream);
    stream->start();
  }

  beast::tcp_stream stream_;
  Server& server_;
  std::shared_ptr<Slot> slot_;  // none while a guest
  std::optional<std::list<std::weak_ptr<Session>>::iterator> guest_entry_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::shared_ptr<std::string> continue_;
  std::array<char, 16 * 1024> scratch_{};
  size_t drained_ = 0;
};

void accept(Server& server) {
  if (!server.acceptor.is_open()) return;
  // Accepting never waits for a slot: a new connection is a guest, and the guest pool makes
  // room for it.
  server.acceptor.async_accept([&server](beast::error_code ec, tcp::socket socket) {
    if (!ec) {
      std::make_shared<Session>(std::move(socket), server)->start();
    } else if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
               ec == beast::errc::too_many_files_open_in_system) {
      // Out of descriptors: accepting again at once would fail again at once. Give open
      // connections a moment to finish.
      server.accept_retry.expires_after(std::chrono::milliseconds(100));
      server.accept_retry.async_wait([&server](beast::error_code) { accept(server); });
      return;
    }
    accept(server);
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
  web::Limits limits;
  if (const char* setting = std::getenv("NEMBREL_SERVE_LIMITS")) {
    limits = web::parse_limits(setting);
  }
  Server server{io,    acceptor, host, worker, acceptor.local_endpoint().port(), web::new_token(),
                limits};
  accept(server);

  // The token travels in the fragment, which the browser keeps to the page: it never appears in
  // a request line, a log or a Referer.
  std::cout << "http://127.0.0.1:" << server.port << "/#" << server.token << std::endl;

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
