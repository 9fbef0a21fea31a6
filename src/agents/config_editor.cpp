#include <algorithm>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <system_error>

#include "agents/agents.hpp"
#include "agents/json_document.hpp"
#include "agents/pool.hpp"
#include "platform/replace_file.hpp"
#include "util/text.hpp"

namespace fs = std::filesystem;

namespace sf::agents {
namespace {

// The lock's own answer while another edit holds it, which no other step of an edit gives.
const std::error_code not_our_turn = std::make_error_code(std::errc::resource_unavailable_try_again);

// The longest pause between tries: an edit by another copy of this program, which holds the lock
// for a moment, is followed closely, and a holder that keeps it costs a few dozen short tries a
// second.
constexpr std::chrono::milliseconds max_lock_pause(25);

AgentError io(std::string_view verb, const fs::path& path, std::error_code error) {
  return IoError{std::string(verb) + " " + path.string(), error};
}

fs::path with_extension(fs::path path, std::string_view extension) {
  path.replace_extension(std::string(extension));
  return path;
}

// The temporary file's name: the one other writers and the user recognise, made unique.
std::string temp_prefix(const fs::path& path) {
  return with_extension(path, "json.sallowfen-tmp").filename().string() + ".";
}

void set_member(JsonValue& object, std::string_view key, JsonValue value) {
  if (JsonValue* existing = object.find(key)) {
    *existing = std::move(value);
    return;
  }
  object.members.push_back(JsonMember{std::string(key), std::move(value)});
}

// The last member takes the removed one's place; everything else stays where it was.
void remove_member(JsonValue& object, std::string_view key) {
  auto& members = object.members;
  for (std::size_t k = 0; k < members.size(); ++k) {
    if (members[k].name != key) continue;
    if (k + 1 != members.size()) members[k] = std::move(members.back());
    members.pop_back();
    return;
  }
}

Result<JsonValue, AgentError> document_of(const fs::path& path, const std::string& text) {
  if (text::trim_white_space(text).empty()) {
    JsonValue empty;
    empty.kind = JsonValue::Kind::object;
    return empty;
  }
  auto parsed = parse_json_document(text);
  if (!parsed)
    return Err(AgentError{MessageError{path.string() + " is not plain JSON (" + parsed.error() +
                                  "); add the sallowfen entry by hand"}});
  if (!parsed->is_object()) return Err(AgentError{MessageError{path.string() + " is not a JSON object"}});
  return std::move(*parsed);
}

Result<Unit, AgentError> edit_locked(const fs::path& path, std::string_view top_key,
                                     std::optional<nlohmann::ordered_json> entry) {
  auto read = platform::read_regular_file(path);
  if (!read) {
    // O_NOFOLLOW met a link planted after the first look.
    if (read.error() == std::errc::too_many_symbolic_link_levels)
      return Err(AgentError{MessageError{path.string() + " is a symlink; Sallowfen writes only a regular file"}});
    return Err(io("reading", path, read.error()));
  }
  const std::optional<platform::FileText>& old = *read;
  if (old) note_read(old->bytes.size());
  if (old && !text::is_valid_utf8(old->bytes))
    return Err(io("reading", path, std::make_error_code(std::errc::illegal_byte_sequence)));

  JsonValue document;
  document.kind = JsonValue::Kind::object;
  if (old) {
    auto parsed = document_of(path, old->bytes);
    if (!parsed) return Err(std::move(parsed).error());
    document = std::move(*parsed);
  }

  JsonValue* table = document.find(top_key);
  if (table == nullptr) {
    JsonValue empty;
    empty.kind = JsonValue::Kind::object;
    document.members.push_back(JsonMember{std::string(top_key), std::move(empty)});
    table = &document.members.back().value;
  } else if (!table->is_object()) {
    return Err(AgentError{MessageError{std::string(top_key) + " in " + path.string() + " is not an object"}});
  }
  if (entry)
    set_member(*table, server_name, to_document(*entry));
  else
    remove_member(*table, server_name);

  // Two spaces a level on every line can make a small file of deep nesting many times larger. What
  // no reader of this program takes (the next edit, detection) is not written: the edit is refused
  // before anything changes, as a file system with a size limit would refuse it.
  const std::string text = pretty_json(document, platform::max_read_bytes) + "\n";
  if (text.size() > platform::max_read_bytes)
    return Err(io("writing", path, std::make_error_code(std::errc::file_too_large)));

  // The backup holds the same as the file, so it gets the same permission bits.
  // So do the owner and the group, which a root user's edit would otherwise take over.
  const std::optional<unsigned> mode = old ? std::optional<unsigned>(old->mode) : std::nullopt;
  const std::optional<platform::FileOwner> owner = old ? old->owner : std::nullopt;
  if (old) {
    const fs::path backup = with_extension(path, "json.bak");
    if (auto failed = platform::replace_file(backup, old->bytes, mode, temp_prefix(backup), owner))
      return Err(io("backing up", path, failed->error));
  }
  if (auto failed = platform::replace_file(path, text, mode, temp_prefix(path), owner))
    return Err(io(failed->step == platform::ReplaceStep::write ? "writing" : "replacing", path, failed->error));
  return Unit{};
}

}  // namespace

Result<Unit, AgentError> try_edit_json_config(const fs::path& path, std::string_view top_key,
                                              std::optional<nlohmann::ordered_json> entry) {
  if (platform::is_symlink(path))
    return Err(AgentError{MessageError{path.string() + " is a symlink; Sallowfen writes only a regular file"}});

  // Writers of one folder take turns, in this program and in another copy of it, so that no edit
  // is lost between another's read and its rename.
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  auto lock = platform::try_lock_directory(folder);
  if (!lock && lock.error() == std::errc::no_such_file_or_directory) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return Err(io("making the directory of", path, ec));
    lock = platform::try_lock_directory(folder);
  }
  if (!lock && lock.error() == not_our_turn)
    return Err(AgentError{IoError{path.string() + " is being edited by another program", not_our_turn}});
  if (lock) {
    // With the folder's lock no edit of the file is under way, in this program or another copy of
    // it: a temporary file of the file's or its backup's is a copy an edit that was cut short (the
    // program killed, the machine stopped) left behind, as large as the file.
    for (const fs::path& target : {path, with_extension(path, "json.bak")})
      platform::remove_unfinished_replacements(target, temp_prefix(target));
  }
  // Without a lock (the parent is not a folder, say) the read below reports what is wrong.
  return edit_locked(path, top_key, std::move(entry));
}

boost::asio::awaitable<Result<Unit, AgentError>> edit_json_config(fs::path path, std::string top_key,
                                                                  std::optional<nlohmann::ordered_json> entry,
                                                                  boost::asio::any_io_executor blocking,
                                                                  std::chrono::milliseconds lock_wait) {
  const auto give_up = std::chrono::steady_clock::now() + lock_wait;
  boost::asio::steady_timer pause(co_await boost::asio::this_coro::executor);
  std::chrono::milliseconds between(1);
  // Each try takes the lock and lets it go again within one task of the pool.
  const auto once = [&path, &top_key, &entry] { return try_edit_json_config(path, top_key, entry); };
  for (;;) {
    auto done = co_await on_pool(blocking, once);
    const IoError* failed = done ? nullptr : std::get_if<IoError>(&done.error());
    if (failed == nullptr || failed->cause != not_our_turn || std::chrono::steady_clock::now() >= give_up)
      co_return done;
    pause.expires_after(between);
    co_await pause.async_wait(boost::asio::use_awaitable);
    between = std::min(between * 2, max_lock_pause);
  }
}

}  // namespace sf::agents
