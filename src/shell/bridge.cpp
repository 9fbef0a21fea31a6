/*
 * Carries command answers and channel messages between worker code and the page. A Responder
 * shares one State whose send function runs at most once: resolve or reject posts the answer to
 * the main thread, and dropping the last Responder posts a failure instead. Channel posts JSON to
 * the page's handlers while the page is alive and otherwise runs the completion itself.
 * parse_message splits an incoming text into a command and arguments under a depth limit, and the
 * arg_* readers fetch one argument or reject the invocation with a description.
 */
#include "shell/bridge.hpp"

#include <mutex>
#include <type_traits>
#include <utility>

namespace sf::shell {

// An ok value is already JSON and is spliced in raw: "[1]" gives {"ok":[1]}. An error is
// serialized as a string, with invalid UTF-8 replaced: "x" gives {"err":"x"}.
std::string envelope(const Answer& answer) {
  if (answer.ok) return R"({"ok":)" + answer.value + "}";
  return json::Value{{"err", answer.value}}.dump(-1, ' ', false, json::Value::error_handler_t::replace);
}

struct Responder::State {
  State(MainPoster p, std::function<void(const Answer&)> s) : post(std::move(p)), send(std::move(s)) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  // The send function may hold engine objects that only the main thread may release, so it is
  // always handed to the main thread, never dropped here.
  ~State() { answer({false, "the command ended without an answer"}); }

  // The lock guards only taking the function; posting happens outside it. Later calls, including
  // the destructor's after a resolve, find send empty and do nothing.
  void answer(Answer a) {
    std::function<void(const Answer&)> s;
    {
      std::lock_guard lk(m);
      if (!send) return;
      s = std::exchange(send, nullptr);
    }
    post([s = std::move(s), a = std::move(a)] { s(a); });
  }

  MainPoster post;
  std::mutex m;
  std::function<void(const Answer&)> send;
};

// The State is shared, so copies of a Responder answer through one function, and the failure
// answer comes only when the last copy goes.
Responder::Responder(MainPoster post, std::function<void(const Answer&)> send)
    : state_(std::make_shared<State>(std::move(post), std::move(send))) {}

void Responder::resolve(std::string json) const { state_->answer({true, std::move(json)}); }
void Responder::reject(std::string message) const { state_->answer({false, std::move(message)}); }

bool Channel::send(std::string json, Taken taken) const {
  // The page is checked here and again on the main thread, since it may die in between; when the
  // message is not delivered, `taken` still runs there.
  if (!page_->alive.load()) return false;
  post_([page = page_, id = id_, json = std::move(json), taken = std::move(taken)]() mutable {
    if (page->alive.load() && page->deliver)
      page->deliver(id, std::move(json), std::move(taken));
    else if (taken)
      taken();
  });
  return true;
}

void Channel::reach(Taken reached) const {
  post_([page = page_, reached = std::move(reached)]() mutable {
    // When the page is gone or has no reach handler, `reached` runs at once on the main thread.
    if (page->alive.load() && page->reach)
      page->reach(std::move(reached));
    else
      reached();
  });
}

std::string command_not_found(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

namespace {

constexpr auto integers = json::IntegerWording::without_value;

// The argument, or nothing after rejecting the invocation for a missing key.
const json::Value* find_arg(const Invocation& inv, std::string_view key) {
  // Keys pruned for depth are rejected before the lookup; arguments that are not an object reject
  // every key as a missing value.
  if (inv.too_deep.contains(key)) {
    inv.responder.reject(invalid_args(key, inv.command,
                                      "nested more than " + std::to_string(max_argument_depth) + " levels deep"));
    return nullptr;
  }
  if (inv.args.is_object()) {
    if (auto it = inv.args.find(key); it != inv.args.end()) return &*it;
  }
  inv.responder.reject(invalid_args(key, inv.command, "missing value"));
  return nullptr;
}

// The argument read by `read`, or nothing after rejecting the invocation with the reader's text.
template <class Read>
auto read_arg(const Invocation& inv, std::string_view key, Read read)
    -> std::optional<std::decay_t<decltype(*read(std::declval<const json::Value&>()))>> {
  // Each empty result comes after exactly one rejection, from find_arg or from the reader's error
  // text.
  const auto* v = find_arg(inv, key);
  if (v == nullptr) return std::nullopt;
  auto read_value = read(*v);
  if (!read_value) {
    inv.responder.reject(invalid_args(key, inv.command, read_value.error()));
    return std::nullopt;
  }
  return std::move(*read_value);
}

}  // namespace

std::optional<std::string> arg_string(const Invocation& inv, std::string_view key) {
  return read_arg(inv, key, [](const json::Value& v) { return json::read_string(v, "a string", integers); });
}

std::optional<std::uint64_t> arg_u64(const Invocation& inv, std::string_view key) {
  return read_arg(inv, key,
                  [](const json::Value& v) { return json::read_u64(v, "an unsigned 64-bit integer", integers); });
}

json::Value* arg_object(Invocation& inv, std::string_view key) {
  auto object = read_arg(inv, key, [](const json::Value& v) { return json::read_object(v, "a map", integers); });
  // A member of the invocation's own arguments, which the caller may change.
  return object ? const_cast<json::Value*>(*object) : nullptr;
}

std::optional<Channel> arg_channel(const Invocation& inv, std::string_view key) {
  // A channel reference is an object with exactly one key, "__sfChannel", whose value reads as an
  // unsigned 64-bit id; any other key makes it invalid.
  auto id = read_arg(inv, key, [](const json::Value& v) -> Result<std::uint64_t, std::string> {
    if (v.is_object() && v.size() == 1) {
      if (auto it = v.find("__sfChannel"); it != v.end()) {
        if (auto n = json::read_u64(*it, {})) return *n;
      }
    }
    return Err{std::string("expected a channel reference {\"__sfChannel\": id}")};
  });
  if (!id) return std::nullopt;
  return Channel(*id, inv.page, inv.post);
}

std::optional<Message> parse_message(std::string_view text) {
  // The message is level 1, "args" level 2, an argument's value level 3.
  constexpr std::size_t argument_level = 3;
  // Example: with max_argument_depth 4 the parser allows 6 levels, so an argument's value may nest
  // 4 levels; deeper parts under "args" are pruned and reported in `pruned`.
  auto parsed = json::parse(text, {argument_level - 1 + max_argument_depth}, "args");
  if (!parsed) return std::nullopt;
  json::Value& j = parsed->value;
  if (!j.is_object()) return std::nullopt;
  auto cmd = j.find("cmd");
  if (cmd == j.end() || !cmd->is_string()) return std::nullopt;
  // Without "args" the arguments are an empty object; a non-string "cmd" or a non-object "args"
  // makes the message invalid.
  Message m{cmd->get<std::string>(), json::Value::object(), std::move(parsed->pruned)};
  if (auto args = j.find("args"); args != j.end()) {
    if (!args->is_object()) return std::nullopt;
    m.args = std::move(*args);
  }
  return m;
}

}  // namespace sf::shell
