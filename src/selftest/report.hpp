#pragma once
// The self-test's report, its step records and its two kinds of line on standard error.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "host/host.hpp"
#include "host/progress.hpp"

namespace sf::selftest {

using Clock = std::chrono::steady_clock;

// Members keep the order of their first insertion: "platform", "arch", "layer", "steps",
// ["launchToShellMs"], "ok", "totalMs", ["error"].
using SelfTestReport = nlohmann::ordered_json;

// Whole milliseconds from `since` to now; zero when `since` is now or later.
std::uint64_t ms_since(Clock::time_point since);

// The report's first four members, for the platform and processor this program is built for.
SelfTestReport new_report(host::HostKind kind);

// Prints "[self-test] STEP: DETAIL" for each progress report of the bring-up; byte counts are not shown.
void self_test_progress(const host::Progress& progress);

// Prints "[self-test] STEP: MS ms DETAIL" (detail as compact JSON) and appends {"step", "ms", "detail"}.
void record_step(SelfTestReport& report, std::string_view step, Clock::time_point started,
                 nlohmann::ordered_json detail);

// Compact JSON; text that is not UTF-8 is replaced rather than refused.
std::string compact(const nlohmann::ordered_json& value);

// Two-space indentation, no newline after the final "}".
std::string report_text(const SelfTestReport& report);

// When `target` is missing or a regular file (through any links), writes a new file beside it,
// flushes it to disk and renames it onto it, so a reader sees the old report or the whole new one;
// an existing file's permissions are kept and a link stays a link. Any other existing target (a
// pipe, a device, /dev/stdout) is opened and written as it is. Failures leave the target as it was.
bool write_report(const std::filesystem::path& target, std::string_view text);

}  // namespace sf::selftest
