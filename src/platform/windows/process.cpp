// process.hpp comes first: Asio brings in <winsock2.h> before <windows.h>, as it must.
#include "platform/process.hpp"

#include <windows.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/windows/object_handle.hpp>
#include <boost/asio/windows/stream_handle.hpp>
#include <cstdint>
#include <cwchar>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "platform/capture.hpp"
#include "platform/windows_command_line.hpp"

namespace sf::platform {
namespace {

namespace asio = boost::asio;

std::error_code last_error(DWORD e = ::GetLastError()) { return {static_cast<int>(e), std::system_category()}; }

// Invalid UTF-8 and unpaired surrogates become U+FFFD in both directions.
std::wstring widen(std::string_view s) {
  if (s.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string narrow(std::wstring_view w) {
  if (w.empty()) return {};
  const int n =
      ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

// The system's own folder (System32), where its cmd.exe is: not the one COMSPEC or the search path
// may name.
Result<std::wstring, std::error_code> system_folder() {
  const UINT size = ::GetSystemDirectoryW(nullptr, 0);
  if (size == 0) return Err(last_error());
  std::wstring folder(size, L'\0');
  const UINT written = ::GetSystemDirectoryW(folder.data(), size);
  if (written == 0 || written >= size) return Err(last_error());
  folder.resize(written);
  return folder;
}

SECURITY_ATTRIBUTES inheritable() { return {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE}; }

// Names such as "=C:" (the current directory of each drive) begin with '='.
std::wstring_view env_name(std::wstring_view entry) { return entry.substr(0, entry.find(L'=', 1)); }

int compare_names(std::wstring_view a, std::wstring_view b) {
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE);
}

// Our environment with the command's changes, as a CreateProcessW block; nothing when there are
// no changes (the child then inherits ours as it is).
std::optional<std::wstring> environment_block(const Command& cmd) {
  if (cmd.env.empty()) return std::nullopt;
  std::vector<std::wstring> entries;
  if (wchar_t* block = ::GetEnvironmentStringsW()) {
    for (const wchar_t* p = block; *p != L'\0'; p += std::wcslen(p) + 1) entries.emplace_back(p);
    ::FreeEnvironmentStringsW(block);
  }
  for (const auto& [name, value] : cmd.env) {
    const std::wstring wname = widen(name);
    std::erase_if(entries, [&](const std::wstring& e) { return compare_names(env_name(e), wname) == CSTR_EQUAL; });
    if (value) entries.push_back(wname + L"=" + widen(*value));
  }
  // Windows expects the block sorted by name without regard to case.
  std::stable_sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    return compare_names(env_name(a), env_name(b)) == CSTR_LESS_THAN;
  });
  std::wstring block;
  for (const auto& e : entries) {
    block.append(e);
    block.push_back(L'\0');
  }
  if (entries.empty()) block.push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

struct PipeEnds {
  FileHandle parent;  // overlapped, not inheritable
  FileHandle child;   // synchronous, inheritable
};

// Anonymous pipes cannot do overlapped I/O, which Asio needs; a uniquely named pipe with one
// instance serves instead, as it does for anonymous pipes inside Windows.
Result<PipeEnds, std::error_code> make_pipe(bool child_reads) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0;; ++attempt) {
    const std::wstring name = L"\\\\.\\pipe\\sallowfen-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                              std::to_wstring(counter.fetch_add(1)) + L"-" + std::to_wstring(::GetTickCount64());
    const DWORD open_mode =
        (child_reads ? PIPE_ACCESS_OUTBOUND : PIPE_ACCESS_INBOUND) | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE;
    FileHandle parent(::CreateNamedPipeW(name.c_str(), open_mode,
                                         PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                         1, 64 * 1024, 64 * 1024, 0, nullptr));
    if (!parent.valid()) {
      const DWORD e = ::GetLastError();
      // The name is taken (by a pipe we did not make): take another.
      if ((e == ERROR_ACCESS_DENIED || e == ERROR_PIPE_BUSY) && attempt < 8) continue;
      return Err(last_error(e));
    }
    auto sa = inheritable();
    const DWORD access = child_reads ? GENERIC_READ | FILE_WRITE_ATTRIBUTES : GENERIC_WRITE | FILE_READ_ATTRIBUTES;
    FileHandle child(::CreateFileW(name.c_str(), access, 0, &sa, OPEN_EXISTING, 0, nullptr));
    if (!child.valid()) return Err(last_error());
    return PipeEnds{std::move(parent), std::move(child)};
  }
}

// Prepares one standard stream: `child_end` receives the inheritable handle the child gets (left
// invalid for none), `parent_end` our end of a pipe.
std::error_code prepare_stdio(Stdio& s, DWORD std_id, FileHandle& child_end, FileHandle& parent_end) {
  const HANDLE self = ::GetCurrentProcess();
  auto inheritable_copy = [&](HANDLE h) -> std::error_code {
    HANDLE copy = nullptr;
    if (!::DuplicateHandle(self, h, self, &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) return last_error();
    child_end = FileHandle(copy);
    return {};
  };
  const bool child_reads = std_id == STD_INPUT_HANDLE;
  switch (s.kind) {
    case Stdio::Kind::inherit: {
      const HANDLE h = ::GetStdHandle(std_id);
      // A program without a console may have no standard handle; the child then has none either.
      if (h == nullptr || h == INVALID_HANDLE_VALUE) return {};
      return inheritable_copy(h);
    }
    case Stdio::Kind::null: {
      auto sa = inheritable();
      child_end = FileHandle(::CreateFileW(L"NUL", child_reads ? GENERIC_READ : GENERIC_WRITE,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr));
      return child_end.valid() ? std::error_code{} : last_error();
    }
    case Stdio::Kind::file:
      if (!s.file.valid()) return last_error(ERROR_INVALID_HANDLE);
      return inheritable_copy(s.file.get());
    case Stdio::Kind::pipe: {
      auto ends = make_pipe(child_reads);
      if (!ends) return ends.error();
      parent_end = std::move(ends->parent);
      child_end = std::move(ends->child);
      return {};
    }
  }
  return {};
}

// The attribute that limits what the child inherits to the listed handles, even when other
// threads create inheritable handles meanwhile.
class HandleList {
 public:
  HandleList() = default;
  HandleList(const HandleList&) = delete;
  HandleList& operator=(const HandleList&) = delete;
  ~HandleList() {
    if (initialized_) ::DeleteProcThreadAttributeList(list());
  }

  // `handles` must outlive the process creation.
  std::error_code init(std::vector<HANDLE>& handles) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size / sizeof(std::max_align_t) + 1);
    if (!::InitializeProcThreadAttributeList(list(), 1, 0, &size)) return last_error();
    initialized_ = true;
    if (!::UpdateProcThreadAttribute(list(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                     handles.size() * sizeof(HANDLE), nullptr, nullptr))
      return last_error();
    return {};
  }

  LPPROC_THREAD_ATTRIBUTE_LIST list() { return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data()); }

 private:
  std::vector<std::max_align_t> storage_;
  bool initialized_ = false;
};

}  // namespace

Result<Spawned, std::error_code> spawn(const Command& cmd, Stdio in, Stdio out, Stdio err) {
  Spawned spawned;
  FileHandle child_in, child_out, child_err;
  if (auto ec = prepare_stdio(in, STD_INPUT_HANDLE, child_in, spawned.stdin_pipe)) return Err(ec);
  if (auto ec = prepare_stdio(out, STD_OUTPUT_HANDLE, child_out, spawned.stdout_pipe)) return Err(ec);
  if (auto ec = prepare_stdio(err, STD_ERROR_HANDLE, child_err, spawned.stderr_pipe)) return Err(ec);

  std::vector<HANDLE> inherited;
  for (const FileHandle* h : {&child_in, &child_out, &child_err})
    if (h->valid()) inherited.push_back(h->get());

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof(STARTUPINFOW);
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  auto or_none = [](const FileHandle& h) { return h.valid() ? h.get() : nullptr; };
  si.StartupInfo.hStdInput = or_none(child_in);
  si.StartupInfo.hStdOutput = or_none(child_out);
  si.StartupInfo.hStdError = or_none(child_err);

  DWORD flags = cmd.creation_flags | CREATE_UNICODE_ENVIRONMENT;
  HandleList handle_list;
  if (!inherited.empty()) {
    if (auto ec = handle_list.init(inherited)) return Err(ec);
    si.StartupInfo.cb = sizeof(STARTUPINFOEXW);
    si.lpAttributeList = handle_list.list();
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }

  // Windows would hand a batch script to cmd.exe itself, with the arguments as they stand, for cmd
  // to read as commands; the interpreter is started here instead, with a line it reads as text.
  const std::string program = narrow(cmd.program.native());
  std::optional<std::wstring> interpreter;
  std::wstring line;
  if (is_batch_script(program)) {
    auto batch = batch_command_line(program, cmd.args);
    if (!batch) return Err(std::make_error_code(std::errc::invalid_argument));
    auto system = system_folder();
    if (!system) return Err(system.error());
    interpreter = *system + L"\\cmd.exe";
    line = widen(*batch);
  } else {
    line = widen(windows_command_line(program, cmd.args));
  }
  auto env = environment_block(cmd);
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(interpreter ? interpreter->c_str() : nullptr, line.data(), nullptr, nullptr,
                        inherited.empty() ? FALSE : TRUE, flags, env ? env->data() : nullptr, nullptr, &si.StartupInfo,
                        &pi))
    return Err(last_error());
  ::CloseHandle(pi.hThread);
  spawned.child = Child(pi.dwProcessId, FileHandle(pi.hProcess));
  return spawned;
}

// Windows keeps nothing of an ended process once its last handle is closed.
void Child::release() noexcept {}

Result<std::optional<ExitStatus>, std::error_code> try_wait(Child& child) {
  if (child.status()) return child.status();
  switch (::WaitForSingleObject(child.handle(), 0)) {
    case WAIT_TIMEOUT:
      return std::optional<ExitStatus>{};
    case WAIT_OBJECT_0:
      break;
    default:
      return Err(last_error());
  }
  DWORD code = 0;
  if (!::GetExitCodeProcess(child.handle(), &code)) return Err(last_error());
  child.set_status(ExitCode{static_cast<std::int32_t>(code)});
  return child.status();
}

std::error_code kill(Child& child) {
  if (child.status()) return {};
  if (::TerminateProcess(child.handle(), 1)) return {};
  const DWORD e = ::GetLastError();
  // Terminating a process that has already ended fails with access denied.
  if (::WaitForSingleObject(child.handle(), 0) == WAIT_OBJECT_0) return {};
  return last_error(e);
}

asio::awaitable<Result<ExitStatus, std::error_code>> wait(Child& child) {
  for (;;) {
    auto polled = try_wait(child);
    if (!polled) co_return Err(polled.error());
    if (*polled) co_return **polled;

    // The object handle closes what it holds, so it gets a copy of the process handle.
    const HANDLE self = ::GetCurrentProcess();
    HANDLE copy = nullptr;
    if (!::DuplicateHandle(self, child.handle(), self, &copy, SYNCHRONIZE, FALSE, 0)) co_return Err(last_error());
    asio::windows::object_handle process(co_await asio::this_coro::executor, copy);
    constexpr auto token = asio::as_tuple(asio::use_awaitable);
    auto [ec] = co_await asio::async_initiate<decltype(token), void(boost::system::error_code)>(
        [&process](auto handler) {
          // object_handle knows no per-operation cancellation: cancel all of its waits instead.
          auto slot = asio::get_associated_cancellation_slot(handler);
          if (slot.is_connected()) {
            slot.assign([&process](asio::cancellation_type) {
              boost::system::error_code ignored;
              process.cancel(ignored);
            });
          }
          process.async_wait(std::move(handler));
        },
        token);
    if (ec) co_return Err(std::error_code(ec));
  }
}

asio::awaitable<Result<Output, std::error_code>> run_captured(const Command& cmd, Stdio in, CaptureLimits limits,
                                                              ChildSet* set) {
  auto spawned = spawn(cmd, std::move(in), Stdio::pipe(), Stdio::pipe());
  if (!spawned) co_return Err(spawned.error());
  Child& child = spawned->child;
  // By handle, not through `child`, whose status the run sets meanwhile, maybe on another thread;
  // the handle stays open for as long as the run lasts (a set's entry leaves before `spawned` goes).
  auto stop_child = [process = child.handle()] { ::TerminateProcess(process, 1); };
  std::optional<ChildSet::Entry> entry;
  if (set != nullptr) entry.emplace(set->enter(stop_child));
  const auto ex = co_await asio::this_coro::executor;
  asio::windows::stream_handle out_pipe(ex, spawned->stdout_pipe.release());
  asio::windows::stream_handle err_pipe(ex, spawned->stderr_pipe.release());
  auto captured = co_await capture::collect(child, std::move(out_pipe), std::move(err_pipe), limits, stop_child);
  co_return captured;
}

}  // namespace sf::platform
