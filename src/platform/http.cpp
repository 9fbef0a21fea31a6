#include "platform/http.hpp"

#include <curl/curl.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <algorithm>
#include <map>
#include <mutex>
#include <stdexcept>

#include "platform/socket_watch.hpp"
#include "util/text.hpp"

namespace asio = boost::asio;

namespace sf::http {
namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// libcurl would guess a scheme for "127.0.0.1:8080/x" and take others (file, ftp) when told to;
// only an absolute http or https URL is ever sent. libcurl reads the URL as a C string, so a NUL
// would cut it short and send another address than the one given: no control character at all.
bool http_url(const std::string& url) {
  if (text::has_control_character(url)) return false;
  CURLU* parsed = curl_url();
  if (parsed == nullptr) return false;
  bool ok = false;
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    if (curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK) {
      ok = iequals(scheme, "http") || iequals(scheme, "https");
      curl_free(scheme);
    }
  }
  curl_url_cleanup(parsed);
  return ok;
}

}  // namespace

std::string Error::text() const {
  std::string phrase;
  switch (kind) {
    case Kind::builder: phrase = "builder error"; break;
    case Kind::request: phrase = "error sending request"; break;
    case Kind::body: phrase = "request or response body error"; break;
    case Kind::decode: phrase = "error decoding response body"; break;
    case Kind::no_connection: phrase = "no connection came free"; break;
  }
  if (!url.empty()) phrase += " for url (" + url + ")";
  return phrase;
}

bool valid_header_value(std::string_view v) {
  for (unsigned char c : v)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

void prepare() { global_init(); }

struct Transfer::State {
  explicit State(std::shared_ptr<Client::Impl> c);
  ~State();

  std::shared_ptr<Client::Impl> client;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  std::string url;
  std::string body;  // POSTFIELDS points into it for the life of the transfer
  bool follow = false;
  bool no_body = false;
  std::size_t read_ahead = 0;
  bool connected = false;  // it has had a connection of its own
  char errbuf[CURL_ERROR_SIZE] = {};

  Head receiving;  // the response whose head is arriving
  std::optional<Head> head;
  std::string buffered;
  bool paused = false;
  bool active = false;
  bool finished = false;
  std::optional<Error> error;
  asio::steady_timer wake;  // cancelled to wake the one waiter; lives on the client's strand
  asio::steady_timer connecting;  // Options::connection_wait, on the client's strand
  // Cancelled once, when the transfer has its connection or has ended: it has waiters of its own,
  // beside the one on `wake`, so it is never set again.
  asio::steady_timer linked;
  asio::steady_timer ended;  // the same, once the transfer has ended
};

namespace {

// On the client's strand.
void mark_finished(Transfer::State& st) {
  st.finished = true;
  st.wake.cancel();
  st.linked.cancel();
  st.ended.cancel();
}

}  // namespace

struct Client::Impl : std::enable_shared_from_this<Client::Impl> {
  struct Socket {
    explicit Socket(platform::SocketWatchPtr w) : watch(std::move(w)) {}
    platform::SocketWatchPtr watch;
    int what = 0;
    bool reading = false;
    bool writing = false;
  };

  Impl(asio::any_io_executor ex, Options o) : strand(asio::make_strand(ex)), options(o), timer(strand) {
    global_init();
    const auto before = platform::open_descriptors();
    multi = curl_multi_init();
    if (multi == nullptr) throw std::runtime_error("libcurl could not create a connection pool");
    // Its wake-up socket pair is made without close-on-exec.
    platform::keep_new_descriptors_from_children(before);
    curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &Impl::on_socket);
    curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &Impl::on_timer);
    curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
    if (o.max_connections > 0) curl_multi_setopt(multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, o.max_connections);
  }

  ~Impl() {
    // Only reached on the strand or once nothing else refers to the client.
    for (auto& [easy, st] : transfers) {
      curl_multi_remove_handle(multi, easy);
      st->active = false;
    }
    for (auto& [fd, s] : sockets) {
      s->what = 0;
      platform::release(*s->watch);  // curl owns and closes its sockets
    }
    curl_multi_cleanup(multi);
  }

  static int on_socket(CURL*, curl_socket_t fd, int what, void* userp, void*) {
    auto* self = static_cast<Impl*>(userp);
    if (what == CURL_POLL_REMOVE) {
      if (auto it = self->sockets.find(fd); it != self->sockets.end()) {
        it->second->what = 0;
        platform::release(*it->second->watch);
        self->sockets.erase(it);
      }
      return 0;
    }
    auto& sock = self->sockets[fd];
    if (!sock) {
      auto watched = platform::watch_socket(self->strand, fd);
      if (!watched) {
        self->sockets.erase(fd);
        return -1;
      }
      sock = std::make_shared<Socket>(std::move(*watched));
    }
    sock->what = what;
    self->arm(fd, sock);
    return 0;
  }

  static int on_timer(CURLM*, long ms, void* userp) {
    auto* self = static_cast<Impl*>(userp);
    if (ms < 0) {
      self->timer.cancel();
      return 0;
    }
    self->timer.expires_after(std::chrono::milliseconds(ms));
    self->timer.async_wait([weak = self->weak_from_this()](boost::system::error_code ec) {
      if (ec) return;
      if (auto me = weak.lock()) me->act(CURL_SOCKET_TIMEOUT, 0);
    });
    return 0;
  }

  // Asio's reactor is edge-triggered and never completes a wait speculatively, so data that curl
  // left in the socket would raise no new event: look before waiting.
  void arm(curl_socket_t fd, const std::shared_ptr<Socket>& sock) {
    if (sock->what & CURL_POLL_IN) watch(fd, sock, true);
    if (sock->what & CURL_POLL_OUT) watch(fd, sock, false);
  }

  void watch(curl_socket_t fd, const std::shared_ptr<Socket>& sock, bool read) {
    bool& pending = read ? sock->reading : sock->writing;
    if (pending) return;
    pending = true;
    auto ready = [weak = weak_from_this(), fd, sock, read](boost::system::error_code ec) {
      (read ? sock->reading : sock->writing) = false;
      if (ec || !(sock->what & (read ? CURL_POLL_IN : CURL_POLL_OUT))) return;
      auto me = weak.lock();
      if (!me) return;
      me->act(fd, read ? CURL_CSELECT_IN : CURL_CSELECT_OUT);
      auto it = me->sockets.find(fd);
      if (it != me->sockets.end() && it->second == sock) me->arm(fd, sock);
    };
    const auto readiness = read ? platform::Readiness::read : platform::Readiness::write;
    if (platform::ready(*sock->watch, readiness)) {
      asio::post(strand, [ready] { ready({}); });
      return;
    }
    platform::async_wait(*sock->watch, readiness, std::move(ready));
  }

  void act(curl_socket_t fd, int events) {
    auto keep = shared_from_this();
    int running = 0;
    curl_multi_socket_action(multi, fd, events, &running);
    if (resolving_since) {
      platform::keep_new_descriptors_from_children(*resolving_since);
      resolving_since.reset();
    }
    collect();
  }

  // A name lookup is about to start inside the current call, and with it the socket pair through
  // which the resolver's thread reports, made without close-on-exec.
  static int on_resolver_start(void*, void*, void* userp) {
    auto* self = static_cast<Impl*>(userp);
    if (!self->resolving_since) self->resolving_since = platform::open_descriptors();
    return 0;
  }

  void collect() {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      CURL* easy = msg->easy_handle;
      const CURLcode rc = msg->data.result;
      auto it = transfers.find(easy);
      if (it == transfers.end()) continue;
      Transfer::State* st = it->second;
      transfers.erase(it);
      curl_multi_remove_handle(multi, easy);
      st->active = false;
      finish(*st, rc);
    }
  }

  static void finish(Transfer::State& st, CURLcode rc) {
    if (rc == CURLE_OK) {
      if (!st.head) st.head = st.receiving;
    } else if (!st.error) {
      Error e;
      e.url = st.url;
      e.detail = st.errbuf[0] != '\0' ? std::string(st.errbuf) : curl_easy_strerror(rc);
      switch (rc) {
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
          e.kind = Error::Kind::builder;
          break;
        case CURLE_BAD_CONTENT_ENCODING:
          e.kind = Error::Kind::decode;
          break;
        default:
          e.kind = st.head ? Error::Kind::body : Error::Kind::request;
      }
      st.error = std::move(e);
    }
    mark_finished(st);
  }

  void start(const std::shared_ptr<Transfer::State>& st) {
    if (st->finished) return;
    transfers.emplace(st->easy, st.get());
    st->active = true;
    if (curl_multi_add_handle(multi, st->easy) != CURLM_OK) {
      transfers.erase(st->easy);
      st->active = false;
      st->error = Error{Error::Kind::builder, st->url, "the transfer could not be added"};
      mark_finished(*st);
      return;
    }
    if (!options.connection_wait) return;
    st->connecting.expires_after(*options.connection_wait);
    st->connecting.async_wait([weak = std::weak_ptr<Transfer::State>(st)](boost::system::error_code ec) {
      auto waiting = weak.lock();
      if (ec || !waiting || waiting->connected || waiting->finished) return;
      waiting->client->stop(waiting,
                            Error{Error::Kind::no_connection, waiting->url, "no connection within the time allowed"});
    });
  }

  void stop(const std::shared_ptr<Transfer::State>& st) {
    stop(st, Error{st->head ? Error::Kind::body : Error::Kind::request, st->url, "cancelled"});
  }

  void stop(const std::shared_ptr<Transfer::State>& st, Error why) {
    st->connecting.cancel();
    if (st->active) {
      // A request cut short leaves the connection in the middle of a message: the next request
      // on it would be read as the rest of this one.
      curl_easy_setopt(st->easy, CURLOPT_FORBID_REUSE, 1L);
      transfers.erase(st->easy);
      curl_multi_remove_handle(multi, st->easy);
      st->active = false;
    }
    if (!st->finished) {
      st->error = std::move(why);
      mark_finished(*st);
    }
  }

  asio::strand<asio::any_io_executor> strand;
  Options options;
  CURLM* multi = nullptr;
  asio::steady_timer timer;
  std::map<curl_socket_t, std::shared_ptr<Socket>> sockets;
  std::optional<platform::OpenDescriptors> resolving_since;
  // Not owning: a state holds its client, so owning here would make a cycle that outlives the
  // runtime when a transfer's stop is still queued as the runtime ends. A state that goes while
  // active takes itself out (~State).
  std::map<CURL*, Transfer::State*> transfers;
};

Transfer::State::State(std::shared_ptr<Client::Impl> c)
    : client(std::move(c)), easy(curl_easy_init()), wake(client->strand), connecting(client->strand),
      linked(client->strand), ended(client->strand) {
  wake.expires_at(asio::steady_timer::time_point::max());
  linked.expires_at(asio::steady_timer::time_point::max());
  ended.expires_at(asio::steady_timer::time_point::max());
}

Transfer::State::~State() {
  if (active) {
    client->transfers.erase(easy);
    curl_multi_remove_handle(client->multi, easy);
  }
  if (easy != nullptr) curl_easy_cleanup(easy);
  if (header_list != nullptr) curl_slist_free_all(header_list);
}

namespace {

using State = Transfer::State;

size_t on_header(char* data, size_t size, size_t n, void* userp) {
  auto* st = static_cast<State*>(userp);
  const size_t len = size * n;
  std::string_view line(data, len);
  if (line.starts_with("HTTP/")) {
    st->receiving = Head{};
    return len;
  }
  if (trim_blanks(line).empty()) {
    long code = 0;
    curl_easy_getinfo(st->easy, CURLINFO_RESPONSE_CODE, &code);
    bool has_location = false;
    for (auto& [name, value] : st->receiving.headers)
      if (iequals(name, "location")) has_location = true;
    const bool followed = st->follow && code >= 300 && code < 400 && has_location;
    if (code >= 200 && !followed && !st->head) {
      st->receiving.status = static_cast<int>(code);
      curl_off_t cl = -1;
      curl_easy_getinfo(st->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &cl);
      if (cl >= 0 && !st->no_body) st->receiving.content_length = static_cast<std::uint64_t>(cl);
      st->head = st->receiving;
      st->wake.cancel();
    }
    return len;
  }
  if ((line.front() == ' ' || line.front() == '\t') && !st->receiving.headers.empty()) {
    // An obsolete folded line continues the previous value.
    st->receiving.headers.back().second.append(" ").append(trim_blanks(line));
    return len;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return len;
  st->receiving.headers.emplace_back(std::string(line.substr(0, colon)),
                                     std::string(trim_blanks(line.substr(colon + 1))));
  return len;
}

size_t on_write(char* data, size_t size, size_t n, void* userp) {
  auto* st = static_cast<State*>(userp);
  const size_t len = size * n;
  if (st->buffered.size() >= st->read_ahead) {
    st->paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  st->buffered.append(data, len);
  st->wake.cancel();
  return len;
}

int on_connected(void* userp, char*, char*, int, int) {
  auto* st = static_cast<State*>(userp);
  st->connected = true;
  st->connecting.cancel();
  st->linked.cancel();
  return CURL_PREREQFUNC_OK;
}

curl_socket_t open_connection_socket(void*, curlsocktype, curl_sockaddr* address) {
  return static_cast<curl_socket_t>(platform::open_socket(address->family, address->socktype, address->protocol));
}

// Waits on the strand until the transfer's state changes.
asio::awaitable<void> changed(State& st) {
  boost::system::error_code ec;
  st.wake.expires_at(asio::steady_timer::time_point::max());
  co_await st.wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

}  // namespace

Client::Client(asio::any_io_executor executor, Options options)
    : impl_(std::make_shared<Impl>(std::move(executor), options)) {}

Client::~Client() = default;

Transfer send(Client& client, Request request) {
  auto st = std::make_shared<State>(client.impl());
  const Options& opt = client.impl()->options;
  CURL* e = st->easy;
  st->url = request.url;
  st->follow = opt.follow_redirects;
  st->read_ahead = opt.read_ahead;

  const auto refuse = [&](std::string why) {
    st->error = Error{Error::Kind::builder, st->url, std::move(why)};
    st->finished = true;
    return Transfer(st);
  };
  if (e == nullptr) return refuse("no transfer handle");
  if (!http_url(request.url)) return refuse("not an http or https URL");
  for (auto& [name, value] : request.headers) {
    if (name.empty() || !valid_header_value(name) || name.find(':') != std::string::npos ||
        name.find_first_of(" \t") != std::string::npos)
      return refuse("invalid header name");
    if (!valid_header_value(value)) return refuse("invalid header value");
    // curl sends "Name;" as a header with an empty value; "Name:" would remove it.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    st->header_list = curl_slist_append(st->header_list, line.c_str());
  }
  st->header_list = curl_slist_append(st->header_list, "Expect:");
  // curl labels a body it sends as a form unless told otherwise; a body goes out as it was given.
  const bool typed = std::any_of(request.headers.begin(), request.headers.end(),
                                 [](const auto& h) { return iequals(h.first, "content-type"); });
  if (request.body && !typed) st->header_list = curl_slist_append(st->header_list, "Content-Type:");

  curl_easy_setopt(e, CURLOPT_URL, st->url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, st->errbuf);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, st->header_list);
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // Large reads for throughput, but none larger than what the transfer takes in ahead of its reader.
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, static_cast<long>(std::min<std::size_t>(512 << 10, opt.read_ahead)));
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, st.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_write);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, st.get());
  curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &open_connection_socket);
  curl_easy_setopt(e, CURLOPT_RESOLVER_START_FUNCTION, &Client::Impl::on_resolver_start);
  curl_easy_setopt(e, CURLOPT_RESOLVER_START_DATA, st->client.get());
  curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &on_connected);
  curl_easy_setopt(e, CURLOPT_PREREQDATA, st.get());
  if (opt.follow_redirects) {
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  }
  if (opt.timeout) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(opt.timeout->count()));
  if (opt.proxy == Proxy::environment_except_loopback)
    curl_easy_setopt(e, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");

  // A HEAD answer has no body whatever its headers say, so a HEAD never sends one either: a custom
  // HEAD with a body would wait for a response body that never comes.
  if (request.method == "HEAD") {
    st->no_body = true;
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (request.body) {
    st->body = std::move(*request.body);
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(st->body.size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, st->body.data());
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  asio::post(st->client->strand, [st] { st->client->start(st); });
  return Transfer(st);
}

Transfer& Transfer::operator=(Transfer&& o) noexcept {
  if (this != &o) {
    cancel();
    state_ = std::move(o.state_);
  }
  return *this;
}

Transfer::~Transfer() { cancel(); }

void Transfer::cancel() {
  if (!state_) return;
  auto st = std::move(state_);
  asio::post(st->client->strand, [st] { st->client->stop(st); });
}

namespace {

// These run on the client's strand. They are plain functions, not capturing lambdas: GCC 12
// releases a lambda's captures twice when the lambda coroutine is handed to co_spawn.
asio::awaitable<void> await_head(std::shared_ptr<State> st, std::optional<Result<Head, Error>>* out) {
  while (!st->head && !st->finished) co_await changed(*st);
  if (st->head)
    out->emplace(*st->head);
  else
    out->emplace(Err(st->error.value_or(Error{Error::Kind::request, st->url, "no response"})));
}

asio::awaitable<void> await_connection(std::shared_ptr<State> st, bool* out) {
  if (!st->connected && !st->finished) {
    boost::system::error_code ec;
    co_await st->linked.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  *out = st->connected;
}

asio::awaitable<void> await_holding(std::shared_ptr<State> st, bool* out) {
  *out = st->connected && st->active && !st->finished;
  co_return;
}

asio::awaitable<void> await_ended(std::shared_ptr<State> st) {
  if (!st->finished) {
    boost::system::error_code ec;
    co_await st->ended.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

// Decided on the client's strand, where the transfer ends: a request that ended a moment before
// keeps its body.
asio::awaitable<void> await_cut(std::shared_ptr<State> st, bool* out) {
  *out = st->active && !st->finished;
  if (!*out) co_return;
  st->client->stop(st);
  st->buffered = {};
}

asio::awaitable<void> await_chunk(std::shared_ptr<State> st, std::size_t most,
                                  std::optional<Result<std::optional<std::string>, Error>>* out) {
  while (st->buffered.empty() && !st->finished) co_await changed(*st);
  if (st->buffered.size() > most) {
    out->emplace(std::optional<std::string>(st->buffered.substr(0, most)));
    st->buffered.erase(0, most);
  } else if (!st->buffered.empty()) {
    const std::size_t taken = st->buffered.size();
    out->emplace(std::optional<std::string>(std::exchange(st->buffered, {})));
    // The next piece is likely as large: room for it at once spares the copies of growing.
    st->buffered.reserve(taken);
  }
  if (out->has_value()) {
    if (st->paused && st->active && st->buffered.size() < st->read_ahead) {
      st->paused = false;
      curl_easy_pause(st->easy, CURLPAUSE_CONT);
    }
  } else if (st->error) {
    out->emplace(Err(*st->error));
  } else {
    out->emplace(std::optional<std::string>());
  }
}

}  // namespace

asio::awaitable<Result<Head, Error>> Transfer::head() {
  auto st = state_;
  if (!st) co_return Err(Error{Error::Kind::request, {}, "cancelled"});
  std::optional<Result<Head, Error>> out;
  co_await asio::co_spawn(st->client->strand, await_head(st, &out), asio::use_awaitable);
  co_return std::move(*out);
}

namespace {

// What `step` finds out on the client's strand; false for a transfer that is gone.
asio::awaitable<bool> ask_on_strand(std::shared_ptr<State> st, asio::awaitable<void> (*step)(std::shared_ptr<State>, bool*)) {
  if (!st) co_return false;
  bool out = false;
  co_await asio::co_spawn(st->client->strand, step(st, &out), asio::use_awaitable);
  co_return out;
}

}  // namespace

asio::awaitable<bool> Transfer::connection() { return ask_on_strand(state_, await_connection); }

asio::awaitable<bool> Transfer::holds_connection() { return ask_on_strand(state_, await_holding); }

asio::awaitable<void> Transfer::released() {
  auto st = state_;
  if (!st) co_return;
  co_await asio::co_spawn(st->client->strand, await_ended(st), asio::use_awaitable);
}

asio::awaitable<bool> Transfer::cut() { return ask_on_strand(state_, await_cut); }

asio::awaitable<Result<std::optional<std::string>, Error>> Transfer::next(std::size_t most) {
  auto st = state_;
  if (!st) co_return Err(Error{Error::Kind::body, {}, "cancelled"});
  std::optional<Result<std::optional<std::string>, Error>> out;
  co_await asio::co_spawn(st->client->strand, await_chunk(st, most, &out), asio::use_awaitable);
  co_return std::move(*out);
}

}  // namespace sf::http
