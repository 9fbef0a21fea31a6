#pragma once
// Every wsl.exe child is made here.
#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "host/errors.hpp"
#include "platform/process.hpp"
#include "util/result.hpp"

namespace sf::host {

// $SystemRoot/System32/wsl.exe, joined with the platform's separator; computed afresh on every
// call. An unset, empty or relative SystemRoot counts as C:\Windows.
std::filesystem::path wsl_exe_path();

// The same path as Windows text (backslashes), as agent tools on Windows are given it.
std::string wsl_exe_windows_text();

// $SystemRoot/System32/WindowsPowerShell/v1.0/powershell.exe, with the same SystemRoot rule.
std::filesystem::path powershell_exe_path();

// wsl.exe with WSL_UTF8=1, prepared by sanitize_command; callers add the arguments.
platform::Command wsl_command();

// Runs wsl.exe with `args`; yields standard output with NULs removed, or Io / Failed with `label`
// (failure output untrimmed and uncut, NULs removed).
boost::asio::awaitable<Result<std::string, HostError>> run_wsl(const std::vector<std::string>& args,
                                                               std::string_view label);

}  // namespace sf::host
