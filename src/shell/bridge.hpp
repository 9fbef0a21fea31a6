#pragma once
// The page's command bridge, independent of the web engine: an invocation (a command name, its
// JSON arguments and a one-time answer), channels that carry ordered messages to the page, and
// the bridge's own rejection texts. Answers and channel messages may be produced on any thread;
// they reach the page through the main thread's one ordered queue.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "util/json.hpp"

namespace sf::shell {

// Runs a task on the main thread, after every task posted before it.
using MainPoster = std::function<void(std::function<void()>)>;

// What the page gets: a JSON value, or a plain-string rejection.
struct Answer {
  bool ok = false;
  std::string value;  // JSON text when ok, otherwise the rejection text
};

// The reply envelope the page's bridge code unpacks: {"ok": value} or {"err": "text"}. The web
// engine's own error reply would reach the page as an Error object, not as the plain text.
std::string envelope(const Answer& answer);

// A handle on one invocation's answer; copies share it. The first resolve or reject wins; an
// invocation that every handle dropped unanswered is rejected, so the page never waits forever.
class Responder {
 public:
  // `send` runs on the main thread, at most once.
  Responder(MainPoster post, std::function<void(const Answer&)> send);

  void resolve(std::string json) const;
  void reject(std::string message) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The page that made a channel. It is gone once its web view has closed or loaded another
// document; sends to a gone page fail.
// Runs once the page has taken a message, or once the message can no longer arrive.
using Taken = std::function<void()>;

struct PageLink {
  std::atomic<bool> alive{true};
  // Main thread only: hands one message to the page's channel `id`; `taken` (when set) runs once
  // the page has answered it (a channel whose handler answers a promise answers when that
  // settles), or once the document has gone.
  std::function<void(std::uint64_t id, std::string json, Taken taken)> deliver;
  // Main thread only: runs `reached` once the page has been handed every message delivered before
  // (its handlers ran, whether or not they took them), or once the document has gone. Unset: a
  // message is handed over as it is delivered.
  std::function<void(Taken reached)> reach;
};

class Channel {
 public:
  Channel(std::uint64_t id, std::shared_ptr<PageLink> page, MainPoster post)
      : id_(id), page_(std::move(page)), post_(std::move(post)) {}

  std::uint64_t id() const { return id_; }
  // Queues one JSON message, text the program wrote: UTF-8 throughout, since the web engine takes
  // it as it is (the program's JSON writer replaces what is not UTF-8 in text from outside).
  // Messages from one producer arrive in the order sent. False when the
  // page is gone; otherwise `taken` (when set) runs on the main thread once the page has the
  // message, or once it can no longer arrive.
  bool send(std::string json, Taken taken = nullptr) const;
  // Runs `reached` on the main thread once the page has been handed every message sent before,
  // or once it can no longer receive them.
  void reach(Taken reached) const;

 private:
  std::uint64_t id_;
  std::shared_ptr<PageLink> page_;
  MainPoster post_;
};

struct Invocation {
  std::string command;
  json::Value args;  // an object
  Responder responder;
  std::shared_ptr<PageLink> page;
  MainPoster post;
  // Arguments the page sent nested deeper than `max_argument_depth`: left out of `args` and never
  // built, and rejected when the command reads them.
  std::set<std::string, std::less<>> too_deep;
};

// How many levels of arrays and objects one argument may nest, itself included. Deeper values are
// never built, so that no later walk over them (a copy, a dump) can run out of stack.
inline constexpr std::size_t max_argument_depth = 128;

std::string command_not_found(std::string_view command);
using json::invalid_args;

// Argument readers: the value, or nothing after rejecting the invocation with the bridge's
// "invalid args" text.
std::optional<std::string> arg_string(const Invocation& inv, std::string_view key);
std::optional<std::uint64_t> arg_u64(const Invocation& inv, std::string_view key);
// An object argument, in place: the command may take what it reads out of it.
json::Value* arg_object(Invocation& inv, std::string_view key);
// A channel argument: the page sends {"__sfChannel": id}.
std::optional<Channel> arg_channel(const Invocation& inv, std::string_view key);

// The page's message {"cmd": name, "args": {...}}; nothing when it is not one, or when anything
// outside an argument nests deeper than an argument may.
struct Message {
  std::string command;
  json::Value args;
  std::set<std::string, std::less<>> too_deep;  // as in Invocation
};
std::optional<Message> parse_message(std::string_view text);

}  // namespace sf::shell
