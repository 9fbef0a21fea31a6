// api_fetch, its streaming task and api_abort.
//
// A request is entered in the in-flight table before anything else happens, on the thread that
// invokes the command, so an abort that the page sends after its fetch always finds it. Aborting
// sets a flag and cancels the transfer on the task's strand; the task looks at the flag before it
// sends anything (to the service or to the page), so after an abort it sends nothing more.
#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <mutex>
#include <optional>
#include <utility>

#include "api/api.hpp"
#include "api/decode.hpp"
#include "api/rules.hpp"
#include "platform/allocator.hpp"
#include "platform/http.hpp"

namespace asio = boost::asio;

namespace sf::api {
namespace {

using Answer = Result<std::string, std::string>;

// The request's entry in the in-flight table, for as long as its api_fetch lives.
class InFlightEntry {
 public:
  InFlightEntry(InFlight& table, std::uint64_t id, Owner owner)
      : table_(&table), id_(id), handle_(table.enter(id, owner)) {}
  InFlightEntry(InFlightEntry&& o) noexcept
      : table_(std::exchange(o.table_, nullptr)), id_(o.id_), handle_(std::move(o.handle_)) {}
  InFlightEntry& operator=(InFlightEntry&&) = delete;
  ~InFlightEntry() {
    if (table_ != nullptr) table_->leave(id_, handle_);
  }

  const std::shared_ptr<AbortHandle>& handle() const { return handle_; }

 private:
  InFlight* table_;
  std::uint64_t id_;
  std::shared_ptr<AbortHandle> handle_;
};

// Every message to the page goes through here, so that an aborted request sends nothing more.
bool send(const Channel& channel, const AbortHandle& handle, const ApiEvent& event) {
  if (handle.aborted) return false;
  return channel(to_json(event), nullptr);
}

using Clock = std::chrono::steady_clock;

// How long the page must have held pieces it was handed, taking none of them, to have stopped
// reading: the whole while before a response's place in the share is judged, from a moment the
// page was seen holding them. A page whose main thread was busy, or whose pieces were still on their
// way to it, was never seen so.
constexpr std::chrono::seconds stopped_reading_after{1};

// What the page was handed of the response and what it took: counted in chunk messages, shared with
// the main thread, on which the page takes them and is looked at.
struct Reading {
  std::atomic<std::size_t> sent{0};
  std::atomic<std::size_t> taken{0};
  // Set once, on the main thread, when the page had been handed every piece sent before it was
  // looked at: whether it held some of them untaken then, and how many it had taken.
  std::atomic<bool> seen{false};
  Clock::time_point seen_at;
  bool holding = false;
  std::size_t taken_when_seen = 0;
};

// The page has stopped reading when it was seen holding pieces it had been handed, long enough
// ago, and has taken nothing since.
bool stopped_reading(const Reading& reading, Clock::time_point now) {
  if (!reading.seen.load(std::memory_order_acquire)) return false;
  return reading.holding && reading.taken.load() == reading.taken_when_seen &&
         now - reading.seen_at >= std::chrono::milliseconds(stopped_reading_after) / 2;
}

// The response's bytes on their way to the page, and its place among the long-running responses.
// The task takes the next piece from the transfer only while less than `max_in_transit` is under
// way, so a slow page leaves the data in the transfer, which pauses the connection once it holds
// `max_piece` (the transfer takes that much in ahead of the task).
struct Flow {
  explicit Flow(asio::any_io_executor strand) : wake(strand), judged(std::move(strand)) {}

  std::atomic<std::size_t> in_transit{0};
  std::shared_ptr<Reading> reading = std::make_shared<Reading>();
  // The rest is used on the task's strand only.
  asio::steady_timer wake;    // cancelled to wake the task
  asio::steady_timer judged;  // runs from the connection to the judgement of its place in the share
  bool backed_up = false;     // its pieces filled the way to the page at some time
  bool counted = false;       // among the long-running responses (InFlight::try_hold)
  bool over = false;          // the task has ended
  std::size_t carried = 0;    // the bytes of its messages to the page so far
  std::optional<std::string> refused;  // why it was ended as one past the share
};

// Any thread: the page has taken `size` bytes. The task is woken on its strand, and only when this
// brings the amount under the bound: it looks at the amount on the strand before it waits.
void page_took(const std::shared_ptr<Flow>& flow, std::size_t size) {
  flow->reading->taken.fetch_add(1);
  const std::size_t before = flow->in_transit.fetch_sub(size);
  if (before >= max_in_transit && before - size < max_in_transit)
    asio::post(flow->wake.get_executor(), [flow] { flow->wake.cancel(); });
}

// On the task's strand: waits until the page has taken enough, or the request was aborted or
// ended as one past the share.
asio::awaitable<void> page_ready(Flow& flow, const AbortHandle& handle) {
  if (flow.in_transit.load() < max_in_transit) co_return;
  flow.backed_up = true;
  while (flow.in_transit.load() >= max_in_transit && !handle.aborted && !flow.refused) {
    boost::system::error_code ec;
    flow.wake.expires_at(asio::steady_timer::time_point::max());
    co_await flow.wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

bool send_chunk(const Channel& channel, const AbortHandle& handle, const std::shared_ptr<Flow>& flow,
                std::string bytes) {
  if (handle.aborted) return false;
  std::string json = to_json(ChunkEvent{std::move(bytes)});
  const std::size_t size = json.size();
  flow->in_transit += size;
  flow->reading->sent += 1;
  flow->carried += size;
  // Weak: a message the page never takes may outlive the runtime the flow's timers belong to.
  const std::weak_ptr<Flow> weak = flow;
  if (channel(std::move(json), [weak, size] {
        if (auto f = weak.lock()) page_took(f, size);
      }))
    return true;
  flow->in_transit -= size;
  flow->reading->sent -= 1;
  return false;
}

// Looks at the page once it has been handed every piece sent so far.
void look_at_page(const Reach& reach, const std::shared_ptr<Reading>& reading) {
  if (!reach) return;
  const std::size_t sent = reading->sent.load();
  reach([reading, sent] {
    const std::size_t taken = reading->taken.load();
    reading->holding = taken < sent;
    reading->taken_when_seen = taken;
    reading->seen_at = Clock::now();
    reading->seen.store(true, std::memory_order_release);
  });
}

// Why a response past the share of long-running ones was ended.
std::string over_share_message(std::string_view what) {
  return std::string(what) + " while " + std::to_string(max_long_streams) +
         " other long-running responses held their connections";
}

asio::awaitable<void> wait_on(asio::steady_timer& timer, Clock::duration d) {
  boost::system::error_code ec;
  timer.expires_after(d);
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

// Beside the task of a read, on its strand. A response that has held its connection for
// `long_stream_after`, whatever it has sent by then (nothing yet, its head, some of its body), runs
// on only as one of at most `max_long_streams`, so that such responses always leave connections
// for the page's other requests; it counts from then until it gives its connection back. Judged by
// the clock: a response that sends nothing gives no other moment to judge it. One that has given
// its connection back, its tail waiting for the page, is neither counted nor ended.
asio::awaitable<void> judge_share(std::shared_ptr<http::Transfer> transfer, std::shared_ptr<Flow> flow,
                                  InFlight* in_flight, Reach reach) {
  const bool connected = co_await transfer->connection();
  if (!connected || flow->over) co_return;
  co_await wait_on(flow->judged, long_stream_after - stopped_reading_after);
  if (flow->over) co_return;
  look_at_page(reach, flow->reading);
  co_await wait_on(flow->judged, stopped_reading_after);
  if (flow->over) co_return;
  const bool holding = co_await transfer->holds_connection();
  if (!holding || flow->over) co_return;

  flow->counted = in_flight->try_hold(max_long_streams);
  if (flow->counted) {
    co_await transfer->released();
    if (!flow->over && flow->counted) {
      flow->counted = false;
      in_flight->release_hold();
    }
    co_return;
  }
  // Chosen before the cut, so that the task, which learns of the cut from the transfer, says it.
  flow->refused = over_share_message(stopped_reading(*flow->reading, Clock::now())
                                         ? std::string("the page stopped reading this response")
                                         : "this response ran for more than " +
                                               std::to_string(long_stream_after.count()) + " s");
  const bool cut = co_await transfer->cut();
  if (!cut && !flow->over) flow->refused.reset();
  flow->wake.cancel();
}

// Ends the response's part in the share, and its transfer, when its task ends, whichever way; on
// the task's strand.
class ShareGuard {
 public:
  ShareGuard(Flow& flow, InFlight& in_flight, http::Transfer& transfer)
      : flow_(flow), in_flight_(in_flight), transfer_(transfer) {}
  ShareGuard(const ShareGuard&) = delete;
  ShareGuard& operator=(const ShareGuard&) = delete;
  ~ShareGuard() {
    flow_.over = true;
    flow_.judged.cancel();
    if (std::exchange(flow_.counted, false)) in_flight_.release_hold();
    transfer_.cancel();
  }

 private:
  Flow& flow_;
  InFlight& in_flight_;
  http::Transfer& transfer_;
};

std::string message(http::Error e) {
  if (e.kind == http::Error::Kind::no_connection)
    return "no connection to the service came free within " + std::to_string(max_connection_wait.count()) + " s";
  // A request that cannot be built is named without its URL.
  if (e.kind == http::Error::Kind::builder) e.url.clear();
  return e.text();
}

// What ended the response early: its place in the share, or the transfer's own error.
std::string ended_why(const Flow& flow, http::Error e) { return flow.refused ? *flow.refused : message(std::move(e)); }

HeadEvent head_event(const http::Head& head) {
  HeadEvent out{static_cast<std::uint16_t>(head.status), {}};
  for (const auto& [header, value] : head.headers) {
    // The page's response takes neither, and would refuse the whole answer for one of them.
    const bool printable =
        std::all_of(value.begin(), value.end(), [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
    if (!printable || !valid_header_name(header)) continue;
    std::string lower = header;
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    out.headers.emplace_back(std::move(lower), value);
  }
  return out;
}

bool headers_valid(const Headers& headers) {
  return std::all_of(headers.begin(), headers.end(),
                     [](const auto& h) { return valid_header_name(h.first) && http::valid_header_value(h.second); });
}

// Runs on a strand of its own, so that the abort's cancellation never races the task.
asio::awaitable<void> stream_response(std::shared_ptr<http::Client> client, http::Request request, Channel channel,
                                      Reach reach, std::shared_ptr<AbortHandle> handle, InFlight* in_flight,
                                      std::shared_ptr<Flow> flow) {
  // Header values are checked here, before anything is built, so that a line break can never
  // reach the wire.
  if (!headers_valid(request.headers)) {
    send(channel, *handle, ErrorEvent{"builder error"});
    co_return;
  }

  // Only reads share the connections by the time they hold them. An action (any other method) may
  // change something at the service whatever becomes of its connection: it keeps its connection
  // until it is answered, so that the page learns how it went.
  const bool read = request.method == "GET" || request.method == "HEAD";
  const auto strand = co_await asio::this_coro::executor;
  auto transfer = std::make_shared<http::Transfer>();
  {
    std::lock_guard lk(handle->lock);
    if (handle->aborted) co_return;
    *transfer = http::send(*client, std::move(request));
    handle->cancel_transfer = [strand, transfer, flow] {
      asio::post(strand, [transfer, flow] {
        transfer->cancel();
        flow->wake.cancel();
      });
    };
  }

  const ShareGuard share(*flow, *in_flight, *transfer);
  if (read) asio::co_spawn(strand, judge_share(transfer, flow, in_flight, std::move(reach)), asio::detached);

  auto head = co_await transfer->head();
  if (!head) {
    send(channel, *handle, ErrorEvent{ended_why(*flow, std::move(head).error())});
    co_return;
  }
  send(channel, *handle, head_event(*head));
  for (;;) {
    co_await page_ready(*flow, *handle);
    if (handle->aborted) co_return;
    auto piece = co_await transfer->next(max_piece);
    if (!piece) {
      send(channel, *handle, ErrorEvent{ended_why(*flow, std::move(piece).error())});
      co_return;
    }
    if (!*piece) {
      send(channel, *handle, EndEvent{});
      co_return;
    }
    // A page that can no longer receive ends the request.
    if (!send_chunk(channel, *handle, flow, std::move(**piece))) co_return;
  }
}

asio::awaitable<Answer> run_fetch(std::shared_ptr<http::Client> client, ConnectionSource connection,
                                  asio::any_io_executor blocking, Reach reach, ApiRequest request, Channel channel,
                                  InFlightEntry entry, InFlight* in_flight) {
  auto conn = connection();
  if (!conn) co_return Err{std::move(conn).error()};

  auto prepared = prepare_request(std::move(request), *conn);
  if (!prepared) {
    send(channel, *entry.handle(), ErrorEvent{std::move(prepared).error()});
    co_return std::string("null");
  }

  const auto executor = co_await asio::this_coro::executor;
  auto strand = asio::make_strand(executor);
  auto flow = std::make_shared<Flow>(strand);
  try {
    co_await asio::co_spawn(strand,
                            stream_response(std::move(client), std::move(prepared).value(), std::move(channel),
                                            std::move(reach), entry.handle(), in_flight, flow),
                            asio::use_awaitable);
  } catch (...) {
    // However the task ended, the invocation answers null; the page learns everything else
    // from the channel.
  }
  // What a burst of large responses passed through stays scattered in the allocator's heaps once
  // they have ended, whether the page read them at once, at its pace, or not at all: tens of MiB
  // after streams it read, hundreds after many it left unread. Less than this leaves little, and
  // the next response takes it again.
  constexpr std::size_t large_response = std::size_t{1} << 20;
  if (flow->backed_up || flow->carried >= large_response) platform::return_free_memory_soon(std::move(blocking));
  co_return std::string("null");
}

asio::awaitable<Answer> rejected(std::string text) { co_return Err{std::move(text)}; }

}  // namespace

std::shared_ptr<http::Client> make_http_client(asio::any_io_executor executor) {
  return std::make_shared<http::Client>(std::move(executor),
                                        http::Options{.follow_redirects = false,
                                                      .timeout = {},
                                                      .proxy = http::Proxy::environment_except_loopback,
                                                      .max_connections = max_connections,
                                                      .connection_wait = max_connection_wait,
                                                      .read_ahead = max_piece});
}

asio::awaitable<Answer> api_fetch(const Proxy& proxy, ApiRequest request, Channel on_event) {
  InFlightEntry entry(proxy.in_flight, request.id, proxy.owner);
  return run_fetch(proxy.client, proxy.connection, proxy.blocking, proxy.reach, std::move(request),
                   std::move(on_event), std::move(entry), &proxy.in_flight);
}

asio::awaitable<Answer> api_fetch(const Proxy& proxy, std::string_view args_json, Channel on_event) {
  auto request = decode_fetch_args(args_json);
  if (!request) return rejected(std::move(request).error());
  return api_fetch(proxy, std::move(request).value(), std::move(on_event));
}

void api_abort(InFlight& in_flight, std::uint64_t id) {
  if (auto handle = in_flight.take(id)) abort_task(*handle);
}

Answer api_abort(InFlight& in_flight, std::string_view args_json) {
  auto id = decode_abort_args(args_json);
  if (!id) return Err{std::move(id).error()};
  api_abort(in_flight, *id);
  return std::string("null");
}

}  // namespace sf::api
