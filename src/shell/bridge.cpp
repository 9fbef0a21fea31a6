#include "shell/bridge.hpp"

#include <mutex>
#include <utility>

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

bool Channel::send(std::string json) const {
  if (!page_->alive.load()) return false;
  post_([page = page_, id = id_, json = std::move(json)] {
    if (page->alive.load() && page->deliver) page->deliver(id, json);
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
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  auto cmd = j.find("cmd");
  if (cmd == j.end() || !cmd->is_string()) return std::nullopt;
  Message m{cmd->get<std::string>(), nlohmann::json::object()};
  if (auto args = j.find("args"); args != j.end()) {
    if (!args->is_object()) return std::nullopt;
    m.args = std::move(*args);
  }
  return m;
}

}  // namespace sf::shell
