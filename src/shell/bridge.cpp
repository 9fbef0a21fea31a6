#include "shell/bridge.hpp"

#include <mutex>
#include <utility>
#include <vector>

namespace sf::shell {

std::string envelope(const Answer& answer) {
  if (answer.ok) return R"({"ok":)" + answer.value + "}";
  return nlohmann::json{{"err", answer.value}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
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

std::string_view type_name(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return "boolean";
    case nlohmann::json::value_t::string: return "string";
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    case nlohmann::json::value_t::number_float: return "floating point";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: return "integer";
    default: return "value";
  }
}

std::string invalid_type(const nlohmann::json& v, std::string_view expected) {
  std::string text = "invalid type: " + std::string(type_name(v));
  if (v.is_number_float() || v.is_boolean()) text += " `" + v.dump() + "`";
  if (v.is_string()) text += " " + v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return text + ", expected " + std::string(expected);
}

// The argument, or nothing after rejecting the invocation for a missing key.
const nlohmann::json* find_arg(const Invocation& inv, std::string_view key) {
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

// A JSON integer from 0 to 2^64-1, however the parser stored it.
std::optional<std::uint64_t> as_u64(const nlohmann::json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

std::optional<std::uint64_t> channel_id(const nlohmann::json& v) {
  if (!v.is_object() || v.size() != 1) return std::nullopt;
  auto it = v.find("__sfChannel");
  if (it == v.end()) return std::nullopt;
  return as_u64(*it);
}

using json = nlohmann::json;

// Builds the message as the JSON reader's own builder would (a repeated key keeps its last
// value), except that an argument nesting deeper than `max_argument_depth` is skipped and named
// instead; so are its other occurrences. Depth elsewhere in the message fails the read.
class MessageReader {
 public:
  bool null() { return value(nullptr); }
  bool boolean(bool v) { return value(v); }
  bool number_integer(json::number_integer_t v) { return value(v); }
  bool number_unsigned(json::number_unsigned_t v) { return value(v); }
  bool number_float(json::number_float_t v, const json::string_t&) { return value(v); }
  bool string(json::string_t& v) { return value(std::move(v)); }
  bool binary(json::binary_t&) { return false; }  // JSON text holds none
  bool start_object(std::size_t) { return open(json::object()); }
  bool start_array(std::size_t) { return open(json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(json::string_t& k) {
    if (skipping_) return true;
    if (depth_ == 1) top_key_ = k;
    if (depth_ == argument_level - 1 && args_open_) argument_ = k;
    key_ = std::move(k);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  std::pair<json, std::set<std::string, std::less<>>> result() && {
    return {std::move(root_), std::move(too_deep_)};
  }

 private:
  // The message is level 1, "args" level 2, an argument's value level 3.
  static constexpr std::size_t argument_level = 3;
  static constexpr std::size_t deepest = argument_level - 1 + max_argument_depth;

  bool value(json v) {
    if (skipping_) return true;
    if (depth_ == argument_level - 1 && args_open_ && too_deep_.contains(argument_)) return true;
    place(std::move(v));
    return true;
  }

  bool open(json container) {
    ++depth_;
    if (skipping_) return true;
    const bool in_argument = args_open_ && depth_ >= argument_level;
    if (in_argument && depth_ == argument_level && too_deep_.contains(argument_)) {
      skipping_ = true;
      return true;
    }
    if (depth_ > deepest) {
      if (!in_argument) return false;
      too_deep_.insert(argument_);
      open_.resize(argument_level - 1);
      open_.back()->erase(argument_);
      skipping_ = true;
      return true;
    }
    json* slot = place(std::move(container));
    if (depth_ == argument_level - 1 && top_key_ == "args" && slot->is_object()) args_open_ = true;
    open_.push_back(slot);
    return true;
  }

  bool close() {
    if (depth_ == argument_level - 1) args_open_ = false;
    --depth_;
    if (skipping_) {
      if (depth_ < argument_level) skipping_ = false;
      return true;
    }
    open_.pop_back();
    return true;
  }

  json* place(json v) {
    if (open_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    json& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    json& slot = parent[key_];
    slot = std::move(v);
    return &slot;
  }

  json root_;
  std::vector<json*> open_;  // the containers being filled, outermost first
  std::size_t depth_ = 0;    // levels open, skipped ones included
  std::string top_key_;
  std::string key_;
  std::string argument_;
  bool args_open_ = false;  // inside the message's "args" object
  bool skipping_ = false;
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
  MessageReader reader;
  if (!nlohmann::json::sax_parse(text.begin(), text.end(), &reader)) return std::nullopt;
  auto [j, too_deep] = std::move(reader).result();
  if (!j.is_object()) return std::nullopt;
  auto cmd = j.find("cmd");
  if (cmd == j.end() || !cmd->is_string()) return std::nullopt;
  Message m{cmd->get<std::string>(), nlohmann::json::object(), std::move(too_deep)};
  if (auto args = j.find("args"); args != j.end()) {
    if (!args->is_object()) return std::nullopt;
    m.args = std::move(*args);
  }
  return m;
}

}  // namespace sf::shell
