#include "shell/bridge.hpp"

#include <limits>
#include <mutex>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace sf::shell {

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

Responder::Responder(MainPoster post, std::function<void(const Answer&)> send)
    : state_(std::make_shared<State>(std::move(post), std::move(send))) {}

void Responder::resolve(std::string json) const { state_->answer({true, std::move(json)}); }
void Responder::reject(std::string message) const { state_->answer({false, std::move(message)}); }

bool Channel::send(std::string json, Taken taken) const {
  if (!page_->alive.load()) return false;
  post_([page = page_, id = id_, json = std::move(json), taken = std::move(taken)]() mutable {
    if (page->alive.load() && page->deliver)
      page->deliver(id, json, std::move(taken));
    else if (taken)
      taken();
  });
  return true;
}

std::string command_not_found(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

std::string invalid_args(std::string_view key, std::string_view command, std::string_view message) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(message);
}

namespace {

// The JSON reader's wording, except that an integer is named without its value, as the bridge has
// always answered the page.
std::string invalid_type(const json::Value& v, std::string_view expected) {
  if (v.is_number_integer()) return "invalid type: integer, expected " + std::string(expected);
  return json::invalid_type(v, expected);
}

// The argument, or nothing after rejecting the invocation for a missing key.
const json::Value* find_arg(const Invocation& inv, std::string_view key) {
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

// A JSON integer from 0 to 2^64-1, however the reader stored it.
std::optional<std::uint64_t> as_u64(const json::Value& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

std::optional<std::uint64_t> channel_id(const json::Value& v) {
  if (!v.is_object() || v.size() != 1) return std::nullopt;
  auto it = v.find("__sfChannel");
  if (it == v.end()) return std::nullopt;
  return as_u64(*it);
}

// Builds the message from the reader's events as the reader's own document would be built (a
// repeated key keeps its last value), except that an argument nesting deeper than
// `max_argument_depth` is skipped and named instead; so are its other occurrences. Depth elsewhere
// in the message fails it. Nothing here recurses, whatever the depth.
class MessageBuilder {
 public:
  void take(json::Event&& event) {
    if (failed_) return;
    std::visit(
        [this](auto& e) {
          using E = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<E, json::Key>) {
            key(std::move(e.name));
          } else if constexpr (std::is_same_v<E, json::BeginObject>) {
            open(json::Value::object());
          } else if constexpr (std::is_same_v<E, json::BeginArray>) {
            open(json::Value::array());
          } else if constexpr (std::is_same_v<E, json::EndObject> || std::is_same_v<E, json::EndArray>) {
            close();
          } else if constexpr (std::is_same_v<E, json::Number>) {
            if (auto v = json::number_value(e.text))
              value(std::move(*v));
            else
              failed_ = true;
          } else if constexpr (std::is_same_v<E, json::String>) {
            value(json::Value(std::move(e.value)));
          } else if constexpr (std::is_same_v<E, json::Boolean>) {
            value(json::Value(e.value));
          } else {
            value(json::Value(nullptr));
          }
        },
        event);
  }

  // Nothing when the message failed.
  std::optional<std::pair<json::Value, std::set<std::string, std::less<>>>> result() && {
    if (failed_) return std::nullopt;
    return std::pair{std::move(root_), std::move(too_deep_)};
  }

 private:
  // The message is level 1, "args" level 2, an argument's value level 3.
  static constexpr std::size_t argument_level = 3;
  static constexpr std::size_t deepest = argument_level - 1 + max_argument_depth;

  void key(std::string k) {
    if (skipping_) return;
    if (depth_ == 1) top_key_ = k;
    if (depth_ == argument_level - 1 && args_open_) argument_ = k;
    key_ = std::move(k);
  }

  void value(json::Value v) {
    if (skipping_) return;
    if (depth_ == argument_level - 1 && args_open_ && too_deep_.contains(argument_)) return;
    place(std::move(v));
  }

  void open(json::Value container) {
    ++depth_;
    if (skipping_) return;
    const bool in_argument = args_open_ && depth_ >= argument_level;
    if (in_argument && depth_ == argument_level && too_deep_.contains(argument_)) {
      skipping_ = true;
      return;
    }
    if (depth_ > deepest) {
      if (!in_argument) {
        failed_ = true;
        return;
      }
      too_deep_.insert(argument_);
      open_.resize(argument_level - 1);
      open_.back()->erase(argument_);
      skipping_ = true;
      return;
    }
    json::Value* slot = place(std::move(container));
    if (depth_ == argument_level - 1 && top_key_ == "args" && slot->is_object()) args_open_ = true;
    open_.push_back(slot);
  }

  void close() {
    if (depth_ == argument_level - 1) args_open_ = false;
    --depth_;
    if (skipping_) {
      if (depth_ < argument_level) skipping_ = false;
      return;
    }
    open_.pop_back();
  }

  // Open containers are always where their parent's last change was, and a parent gains nothing
  // while its child is open, so the pointers in `open_` stay valid.
  json::Value* place(json::Value v) {
    if (open_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    json::Value& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    json::Value& slot = parent[key_];
    slot = std::move(v);
    return &slot;
  }

  json::Value root_;
  std::vector<json::Value*> open_;  // the containers being filled, outermost first
  std::size_t depth_ = 0;           // levels open, skipped ones included
  std::string top_key_;
  std::string key_;
  std::string argument_;
  bool args_open_ = false;  // inside the message's "args" object
  bool skipping_ = false;
  bool failed_ = false;
  std::set<std::string, std::less<>> too_deep_;
};

}  // namespace

std::optional<std::string> arg_string(const Invocation& inv, std::string_view key) {
  const auto* v = find_arg(inv, key);
  if (v == nullptr) return std::nullopt;
  if (!v->is_string()) {
    inv.responder.reject(invalid_args(key, inv.command, invalid_type(*v, "a string")));
    return std::nullopt;
  }
  return v->get<std::string>();
}

std::optional<std::uint64_t> arg_u64(const Invocation& inv, std::string_view key) {
  const auto* v = find_arg(inv, key);
  if (v == nullptr) return std::nullopt;
  if (auto n = as_u64(*v)) return n;
  constexpr std::string_view expected = "an unsigned 64-bit integer";
  if (v->is_number_integer()) {
    inv.responder.reject(invalid_args(key, inv.command, "invalid value: integer `" + v->dump() + "`, expected " +
                                                            std::string(expected)));
  } else {
    inv.responder.reject(invalid_args(key, inv.command, invalid_type(*v, expected)));
  }
  return std::nullopt;
}

std::optional<std::string> arg_object(const Invocation& inv, std::string_view key) {
  const auto* v = find_arg(inv, key);
  if (v == nullptr) return std::nullopt;
  if (!v->is_object()) {
    inv.responder.reject(invalid_args(key, inv.command, invalid_type(*v, "a map")));
    return std::nullopt;
  }
  return v->dump();
}

std::optional<Channel> arg_channel(const Invocation& inv, std::string_view key) {
  const auto* v = find_arg(inv, key);
  if (v == nullptr) return std::nullopt;
  auto id = channel_id(*v);
  if (!id) {
    inv.responder.reject(invalid_args(key, inv.command, "expected a channel reference {\"__sfChannel\": id}"));
    return std::nullopt;
  }
  return Channel(*id, inv.page, inv.post);
}

std::optional<Message> parse_message(std::string_view text) {
  MessageBuilder builder;
  // The reader keeps one byte per open level and never recurses, so it is given no limit of its
  // own: a deep argument must be read past for the arguments after it.
  const json::ReadOptions unlimited{std::numeric_limits<std::size_t>::max()};
  if (!json::read_events(text, unlimited, [&builder](json::Event&& e, json::Position) { builder.take(std::move(e)); }))
    return std::nullopt;
  auto built = std::move(builder).result();
  if (!built) return std::nullopt;
  auto& [j, too_deep] = *built;
  if (!j.is_object()) return std::nullopt;
  auto cmd = j.find("cmd");
  if (cmd == j.end() || !cmd->is_string()) return std::nullopt;
  Message m{cmd->get<std::string>(), json::Value::object(), std::move(too_deep)};
  if (auto args = j.find("args"); args != j.end()) {
    if (!args->is_object()) return std::nullopt;
    m.args = std::move(*args);
  }
  return m;
}

}  // namespace sf::shell
