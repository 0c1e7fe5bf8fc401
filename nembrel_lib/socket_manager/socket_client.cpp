/*
 * Runs a Socket.IO session over a WebSocket on a private io_context thread. connect() parses the
 * URL, spawns run() as a coroutine and blocks on a promise that run() fulfils after the first
 * open_session() attempt. run() then alternates serve() and teardown(), and after a loss waits a
 * randomized delay before calling open_session() again, until stopping or finished is set. Impl
 * state other than ended is touched only on the io thread, and disconnect() reaches it by posting
 * request_stop(). Outgoing frames queue in outbox and are drained by pump(), while one deadline
 * timer both bounds the opening steps and detects missing pings.
 */
#include "nembrel_lib/socket_manager/socket_client.h"

#include <openssl/ssl.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/parse.hpp>
#include <deque>
#include <future>
#include <random>
#include <thread>
#include <variant>

#include "nembrel_lib/socket_manager/protocol.h"
#include "nembrel_lib/util/messages.h"

namespace nembrel::socket_manager {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;
// Each awaited operation returns its error code in a tuple instead of throwing, so every failure
// is handled as a value.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// Applied in websocket_handshake; a larger incoming message fails the read, and the session then
// ends as a network error.
constexpr size_t kMaxMessage = 16u * 1024 * 1024;
// How long request_stop() lets DISCONNECT and the close handshake run before the deadline closes
// the socket.
constexpr std::chrono::seconds kCloseGrace{2};

struct Endpoint {
  bool tls = false;
  std::string host;
  std::string port;
};

Result<Endpoint> parse_endpoint(const std::string& url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed)
    return fail(ErrorKind::InvalidInput,
                messages::invalid_server_address(parsed.error().message()));
  Endpoint e;
  std::string scheme(parsed->scheme());
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme == "https" || scheme == "wss") {
    e.tls = true;
  } else if (scheme != "http" && scheme != "ws") {
    return fail(ErrorKind::InvalidInput, messages::kUnsupportedScheme);
  }
  e.host = std::string(parsed->host_address());
  if (e.host.empty())
    return fail(ErrorKind::InvalidInput, messages::invalid_server_address(messages::kMissingHost));
  e.port = parsed->has_port() ? std::string(parsed->port()) : (e.tls ? "443" : "80");
  return e;
}

}  // namespace

// Callbacks on the io thread hold a raw pointer to this object, so it must outlive that thread,
// which disconnect() joins.
struct SocketClient::Impl {
  explicit Impl(ClientOptions o, Endpoint e)
      : options(std::move(o)),
        endpoint(std::move(e)),
        tls_context(ssl::context::tls_client),
        resolver(io),
        deadline(io),
        retry_timer(io),
        random(std::random_device{}()) {
    // A certificate that does not verify against the default trust paths makes the TLS handshake
    // in open_transport fail.
    tls_context.set_default_verify_paths();
    tls_context.set_verify_mode(ssl::verify_peer);
  }

  ClientOptions options;
  Endpoint endpoint;
  asio::io_context io;
  ssl::context tls_context;
  tcp::resolver resolver;
  asio::steady_timer deadline;
  asio::steady_timer retry_timer;
  std::mt19937_64 random;
  std::thread thread;

  // Holds monostate between sessions; teardown drops the stream, and open_transport builds a fresh
  // one of either kind.
  std::variant<std::monostate, std::unique_ptr<PlainWs>, std::unique_ptr<TlsWs>> ws;
  std::deque<std::string> outbox;
  bool writing = false;
  bool connected = false;          // the namespace is joined on the current transport
  bool finished = false;           // the server ended the session (DISCONNECT or refused CONNECT)
  bool stopping = false;           // disconnect() was asked
  std::atomic<bool> ended{false};  // run() has returned: nothing more will arrive
  // Set by request_stop so that pump() starts the WebSocket close once the queued DISCONNECT has
  // been written.
  bool close_after_writes = false;
  int skip_binary_frames = 0;
  bool joined_before = false;  // a session was joined once: the next one is a reconnection
  std::string pid;             // the server's session id, when it keeps sessions
  std::string offset;          // the offset of the last event received in that session

  // ---- transport -------------------------------------------------------------------------

  // Closes the TCP socket under whatever stage is running; every pending operation then
  // completes with an error. Runs on the client thread.
  void abort_transport() {
    resolver.cancel();
    std::visit(
        [](auto& w) {
          if constexpr (!std::is_same_v<std::decay_t<decltype(w)>, std::monostate>) {
            beast::get_lowest_layer(*w).close();
          }
        },
        ws);
  }

  // expires_after cancels the previous wait, whose handler then sees an error and does nothing;
  // only a wait that really expires closes the socket.
  void arm_deadline(std::chrono::milliseconds after) {
    deadline.expires_after(after);
    deadline.async_wait([this](error_code ec) {
      if (!ec) abort_transport();
    });
  }

  template <class W>
  void write_next(W& w) {
    w.text(true);
    // The frame stays at the front of the outbox until the write completes, which keeps the buffer
    // valid while Beast uses it.
    w.async_write(asio::buffer(outbox.front()), [this](error_code ec, size_t) {
      outbox.pop_front();
      if (ec) {
        // A failed write drops the rest of the queue without retrying, and clearing writing lets
        // teardown stop waiting.
        outbox.clear();
        writing = false;
        return;
      }
      pump();
    });
  }

  template <class W>
  void close_ws(W& w) {
    w.async_close(websocket::close_code::normal, [](error_code) {});
  }

  // Writes queued frames one at a time (Beast allows a single write in flight).
  void pump() {
    if (outbox.empty()) {
      writing = false;
      if (close_after_writes) {
        close_after_writes = false;
        std::visit(
            [this](auto& w) {
              if constexpr (!std::is_same_v<std::decay_t<decltype(w)>, std::monostate>)
                close_ws(*w);
            },
            ws);
      }
      return;
    }
    writing = true;
    std::visit(
        [this](auto& w) {
          if constexpr (!std::is_same_v<std::decay_t<decltype(w)>, std::monostate>) {
            write_next(*w);
          } else {
            outbox.clear();
            writing = false;
          }
        },
        ws);
  }

  void send(std::string frame) {
    outbox.push_back(std::move(frame));
    // A frame queued during a write is picked up by the pump() in that write's completion handler.
    if (!writing) pump();
  }

  template <class W>
  asio::awaitable<std::pair<error_code, std::string>> read_with(W& w, bool& binary) {
    beast::flat_buffer buffer;
    auto [ec, n] = co_await w.async_read(buffer, kTuple);
    binary = !w.got_text();
    co_return std::pair{ec, beast::buffers_to_string(buffer.data())};
  }

  asio::awaitable<std::pair<error_code, std::string>> read_frame(bool& binary) {
    if (auto* p = std::get_if<std::unique_ptr<PlainWs>>(&ws))
      co_return co_await read_with(**p, binary);
    if (auto* t = std::get_if<std::unique_ptr<TlsWs>>(&ws))
      co_return co_await read_with(**t, binary);
    // Reading without a transport reports not_connected instead of touching an empty variant.
    co_return std::pair{asio::error::make_error_code(asio::error::not_connected), std::string()};
  }

  // The next text packet; binary frames (attachments of a BINARY_EVENT) are skipped.
  asio::awaitable<Result<protocol::Packet>> read_packet() {
    for (;;) {
      bool binary = false;
      auto [ec, text] = co_await read_frame(binary);
      if (ec) co_return fail(ErrorKind::Network, ec.message());
      if (binary) {
        if (skip_binary_frames > 0) --skip_binary_frames;
        continue;
      }
      // A text frame that fails to parse becomes a failed Result, which serve treats like a lost
      // transport.
      co_return protocol::parse(text);
    }
  }

  template <class W>
  asio::awaitable<error_code> websocket_handshake(W& w) {
    w.read_message_max(kMaxMessage);
    w.set_option(websocket::stream_base::decorator(
        [](websocket::request_type& req) { req.set(beast::http::field::user_agent, "nembrel"); }));
    // An IPv6 literal needs brackets in the Host header: host ::1 with port 80 becomes [::1]:80.
    std::string host =
        endpoint.host.find(':') != std::string::npos ? "[" + endpoint.host + "]" : endpoint.host;
    auto [ec] = co_await w.async_handshake(host + ":" + endpoint.port,
                                           "/socket.io/?EIO=4&transport=websocket", kTuple);
    co_return ec;
  }

  // Resolves, connects, (TLS), upgrades to WebSocket. Empty text on success.
  asio::awaitable<std::string> open_transport() {
    auto [rec, results] = co_await resolver.async_resolve(endpoint.host, endpoint.port, kTuple);
    if (rec) co_return rec.message();
    // A stop may arrive while the resolve is pending, and there is no stream yet for
    // abort_transport to close.
    if (stopping) co_return "interrotto";
    if (!endpoint.tls) {
      ws = std::make_unique<PlainWs>(io);
      auto& w = *std::get<std::unique_ptr<PlainWs>>(ws);
      auto [cec, ep] = co_await beast::get_lowest_layer(w).async_connect(results, kTuple);
      if (cec) co_return cec.message();
      if (auto ec = co_await websocket_handshake(w)) co_return ec.message();
      co_return "";
    }
    ws = std::make_unique<TlsWs>(io, tls_context);
    auto& w = *std::get<std::unique_ptr<TlsWs>>(ws);
    // SNI lets the server choose the certificate for this name; host_name_verification then
    // rejects a certificate issued for another name.
    if (!SSL_set_tlsext_host_name(w.next_layer().native_handle(), endpoint.host.c_str())) {
      co_return "TLS: impossibile impostare il nome del server";
    }
    w.next_layer().set_verify_callback(ssl::host_name_verification(endpoint.host));
    auto [cec, ep] = co_await beast::get_lowest_layer(w).async_connect(results, kTuple);
    if (cec) co_return cec.message();
    auto [hec] = co_await w.next_layer().async_handshake(ssl::stream_base::client, kTuple);
    if (hec) co_return hec.message();
    if (auto ec = co_await websocket_handshake(w)) co_return ec.message();
    co_return "";
  }

  // One session up to the joined namespace: transport, Engine.IO open, CONNECT with the auth
  // object, then the join event. Empty text on success.
  asio::awaitable<std::string> open_session() {
    // Reset per attempt so that state from the previous transport does not carry into this one.
    connected = false;
    skip_binary_frames = 0;
    // The connect timeout covers resolving, connecting, the handshakes and the wait for CONNECT;
    // on expiry the pending step fails.
    arm_deadline(options.connect_timeout);
    std::string error = co_await open_transport();
    if (!error.empty()) co_return error;
    auto open = co_await read_packet();
    if (!open) co_return open.message();
    if (open->kind != protocol::PacketKind::Open)
      co_return "risposta Socket.IO inattesa: manca l'apertura";
    ping_window = open->open.ping_interval + open->open.ping_timeout;
    // Resuming needs both a pid and an offset, so a session that never delivered an offset
    // reconnects from scratch.
    const bool resuming = !pid.empty() && !offset.empty();
    send(resuming ? protocol::resume_packet(options.auth, pid, offset)
                  : protocol::connect_packet(options.auth));
    // A resumed session's missed events come before the server's CONNECT answer.
    std::vector<protocol::Packet> replayed;
    for (;;) {
      auto packet = co_await read_packet();
      if (!packet) co_return packet.message();
      switch (packet->kind) {
        case protocol::PacketKind::Ping:
          send(std::string(protocol::kPong));
          continue;
        case protocol::PacketKind::Event:
          skip_binary_frames = packet->attachments;
          if (resuming) replayed.push_back(std::move(*packet));
          continue;
        case protocol::PacketKind::Connect: {
          connected = true;
          // A matching pid means the server resumed the session. A different pid means a new
          // session, so the old offset is discarded, and on a reconnection resync_event warns that
          // events may be lost.
          const bool resumed = resuming && packet->pid == pid;
          pid = packet->pid;
          if (!resumed) offset.clear();
          // From here on the deadline measures the ping window rather than the connect timeout.
          arm_deadline(std::chrono::duration_cast<std::chrono::milliseconds>(ping_window));
          send(protocol::event_packet(options.join_event, json::array{options.join_argument}));
          if (resumed) {
            // Replayed events go out after the join is queued, in arrival order, and update the
            // offset just as live events do.
            for (auto& event : replayed) deliver(event);
          } else if (joined_before && !options.resync_event.empty() && options.on_event) {
            options.on_event(options.resync_event, nullptr);
          }
          joined_before = true;
          co_return "";
        }
        case protocol::PacketKind::ConnectError:
          // A refused CONNECT is final: run() makes no further attempt once finished is set.
          finished = true;
          co_return packet->message;
        case protocol::PacketKind::Close:
        case protocol::PacketKind::Disconnect:
          co_return "connessione chiusa dal server";
        default:
          continue;  // events before CONNECT are not ours
      }
    }
  }

  // Notes the event's offset, when the session has one, then hands the event on.
  void deliver(protocol::Packet& event) {
    if (!pid.empty()) {
      if (auto o = protocol::take_offset(event); !o.empty()) offset = std::move(o);
    }
    dispatch(event);
  }

  void dispatch(const protocol::Packet& packet) {
    if (!options.on_event) return;
    // Only events named in forwarded_events reach the handler, with their first argument as the
    // payload.
    for (const auto& name : options.forwarded_events) {
      if (name == packet.name) {
        options.on_event(packet.name, protocol::first_argument(packet));
        return;
      }
    }
  }

  // Serves a joined session until the transport ends.
  asio::awaitable<void> serve() {
    for (;;) {
      auto packet = co_await read_packet();
      if (!packet) co_return;  // transport error, ping time-out (abort) or garbage
      switch (packet->kind) {
        case protocol::PacketKind::Ping:
          // Each ping moves the deadline one window ahead; without pings it expires, and the
          // pending read fails.
          arm_deadline(std::chrono::duration_cast<std::chrono::milliseconds>(ping_window));
          send(std::string(protocol::kPong));
          break;
        case protocol::PacketKind::Event:
          skip_binary_frames = packet->attachments;
          deliver(*packet);
          break;
        case protocol::PacketKind::Disconnect:
        case protocol::PacketKind::ConnectError:
          finished = true;
          co_return;
        // Close ends only the transport, so run() reconnects, whereas Disconnect and ConnectError
        // end the session for good.
        case protocol::PacketKind::Close:
          co_return;
        default:
          break;
      }
    }
  }

  // Drops the transport once no write is in flight, so no handler outlives its stream.
  asio::awaitable<void> teardown() {
    connected = false;
    // Cancelled first so that a pending expiry cannot close the next session's stream.
    deadline.cancel();
    abort_transport();
    asio::steady_timer wait(io);
    // A write handler still references the stream, so ws is reset only after it completes,
    // checking every 5 ms.
    while (writing) {
      wait.expires_after(std::chrono::milliseconds(5));
      co_await wait.async_wait(kTuple);
    }
    outbox.clear();
    ws = std::monostate{};
  }

  // The promise is set only after the first open_session, which unblocks connect(); later failures
  // show only through ended.
  asio::awaitable<void> run(std::promise<std::string> first) {
    std::string error = co_await open_session();
    if (!error.empty()) {
      co_await teardown();
      first.set_value(std::move(error));
      co_return;
    }
    first.set_value("");
    protocol::Backoff backoff;
    for (;;) {
      auto joined = std::chrono::steady_clock::now();
      co_await serve();
      co_await teardown();
      if (stopping || finished) co_return;
      backoff.session_ended(std::chrono::steady_clock::now() - joined);
      for (;;) {
        double r = std::uniform_real_distribution<double>(0.0, 1.0)(random);
        retry_timer.expires_after(backoff.next(r));
        co_await retry_timer.async_wait(kTuple);
        // request_stop cancels retry_timer, so a stop during the wait resumes here at once.
        if (stopping) co_return;
        std::string e = co_await open_session();
        if (e.empty()) break;
        co_await teardown();
        if (stopping || finished) co_return;
      }
    }
  }

  // Runs on the client thread: DISCONNECT and a clean close, with a hard stop as back-stop.
  void request_stop() {
    // Runs on the io thread, posted by disconnect(), so it never races the coroutine over these
    // fields.
    stopping = true;
    retry_timer.cancel();
    // A joined session gets DISCONNECT and a close; otherwise the socket is closed at once, so any
    // pending step fails.
    if (connected) {
      send(std::string(protocol::kDisconnect));
      close_after_writes = true;
      if (!writing) pump();
      arm_deadline(kCloseGrace);
    } else {
      abort_transport();
    }
  }

  // Used only until an Engine.IO open packet supplies the server's interval and timeout.
  std::chrono::steady_clock::duration ping_window{std::chrono::seconds(45)};
};

Result<std::shared_ptr<SocketClient>> SocketClient::connect(ClientOptions options) {
  auto endpoint = NEMBREL_TRY(parse_endpoint(options.url));
  auto impl = std::make_unique<Impl>(std::move(options), std::move(endpoint));
  std::promise<std::string> first;
  auto first_result = first.get_future();
  Impl* raw = impl.get();
  // Runs when run() returns or throws; cancelling the timers leaves io.run() without work, so the
  // thread can exit.
  asio::co_spawn(raw->io, raw->run(std::move(first)), [raw](std::exception_ptr) {
    raw->ended = true;
    raw->deadline.cancel();
    raw->retry_timer.cancel();
  });
  raw->thread = std::thread([raw] { raw->io.run(); });
  // On failure run() has already returned, so the join completes once the io_context runs out of
  // work.
  std::string error = first_result.get();
  if (!error.empty()) {
    raw->thread.join();
    return fail(ErrorKind::Network, error);
  }
  return std::shared_ptr<SocketClient>(new SocketClient(std::move(impl)));
}

SocketClient::SocketClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

SocketClient::~SocketClient() { disconnect(); }

bool SocketClient::alive() const { return impl_ && !impl_->ended; }

void SocketClient::disconnect() {
  // A second call finds the thread already joined and returns, which makes repeated calls
  // harmless.
  if (!impl_ || !impl_->thread.joinable()) return;
  Impl* raw = impl_.get();
  asio::post(raw->io, [raw] { raw->request_stop(); });
  raw->thread.join();
}

}  // namespace nembrel::socket_manager
