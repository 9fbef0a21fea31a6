// The strict JSON reader on the shapes that once cost more than their size: a member name given
// many times under a long name (at the top, at depth, in each object of an array), a wide object,
// nesting to the limit with a repeat at every level, and arguments nested past the bridge's limit;
// through the reader itself, the command bridge's message reader and the agent configuration
// reader. Each is timed beside a flat text of the same size (an array of short strings) through
// the same reader, with their ratio.
//
//   json_bench [NAME_KIB [REPEATS]]    the long name's size (default 1024) and the number of
//                                      repeats (default 40000); SF_BENCH_RUNS (default 5) runs
//                                      each, the median printed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "agents/json_document.hpp"
#include "shell/bridge.hpp"
#include "util/json.hpp"

namespace {

using clock_type = std::chrono::steady_clock;
using Reader = std::function<bool(const std::string&)>;

struct Shape {
  const char* what;
  std::string text;
  // The flat text's opening and closing around its strings, for this reader.
  std::string flat_open;
  std::string flat_close;
  Reader read;
};

std::string repeats(std::string_view member, std::size_t n) {
  std::string out;
  out.reserve(n * (member.size() + 1));
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) out += ',';
    out += member;
  }
  return out;
}

std::string quoted(const std::string& s) { return '"' + s + '"'; }

// An array of short strings inside `open` and `close`, `size` bytes in all.
std::string flat(const std::string& open, const std::string& close, std::size_t size) {
  const std::string item = quoted(std::string(62, 'x'));
  std::string out = open + "[";
  while (out.size() + item.size() + 2 + close.size() < size) {
    if (out.back() != '[') out += ',';
    out += item;
  }
  if (out.back() != '[') out += ',';
  const std::size_t rest = size - out.size() - 1 - close.size();
  out += quoted(std::string(rest >= 2 ? rest - 2 : 0, 'x'));
  return out + "]" + close;
}

double median_seconds(const Reader& read, const std::string& text, int runs) {
  std::vector<double> times;
  for (int run = 0; run < runs; ++run) {
    const auto t0 = clock_type::now();
    if (!read(text)) {
      std::fprintf(stderr, "the text did not read\n");
      std::exit(1);
    }
    times.push_back(std::chrono::duration<double>(clock_type::now() - t0).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t name_kib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
  const std::size_t n = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 40000;
  const char* runs_env = std::getenv("SF_BENCH_RUNS");
  const int runs = runs_env != nullptr ? std::max(1, std::atoi(runs_env)) : 5;

  const Reader parse = [](const std::string& t) { return sf::json::parse(t).ok(); };
  const Reader bridge = [](const std::string& t) { return sf::shell::parse_message(t).has_value(); };
  const Reader config = [](const std::string& t) { return sf::agents::parse_json_document(t).ok(); };

  const std::string name = quoted(std::string(name_kib * 1024, 'n'));
  const std::string twice = repeats(R"("k":1)", n);

  // Sixteen levels whose names make up the long name.
  std::string at_depth;
  const std::string part = quoted(std::string(name_kib * 1024 / 16, 'n'));
  for (int level = 0; level < 16; ++level) at_depth += "{" + part + ":";
  at_depth += "{" + twice + "}" + std::string(16, '}');

  // The long name's value is an object in which a name of a thirty-second of it repeats.
  const std::string long_twice = "{" + name + ":{" + repeats(quoted(std::string(name_kib * 32, 'm')) + ":1", 64) + "}}";

  std::string wide = "{";
  for (std::size_t i = 0; i < n * 8; ++i) wide += (i > 0 ? ",\"k" : "\"k") + std::to_string(i) + "\":1";
  wide += "}";

  // Objects nested to the reader's limit (the array is the first level), a repeat at each level.
  std::string deep_one;
  for (int level = 1; level < 128; ++level) deep_one += R"({"k":1,"k":1,"a":)";
  deep_one += "1" + std::string(127, '}');
  const std::string deep = "[" + repeats(deep_one, std::max<std::size_t>(1, n / 64)) + "]";

  // Arguments nested past the bridge's limit, under names that share a long beginning.
  std::string too_deep = R"({"cmd":"host_info","args":{)";
  const std::string nested = std::string(sf::shell::max_argument_depth + 1, '[') +
                             std::string(sf::shell::max_argument_depth + 1, ']');
  for (std::size_t i = 0; i < n / 8; ++i)
    too_deep += (i > 0 ? "," : "") + quoted(std::string(1024, 'p') + std::to_string(i)) + ":" + nested;
  too_deep += "}}";

  const std::vector<Shape> shapes = {
      {"a name repeated under a long name", "{" + name + ":{" + twice + "}}", "", "", parse},
      {"the repeats under sixteen long names", at_depth, "", "", parse},
      {"repeats in each object of an array", "{" + name + ":[" + repeats(R"({"k":1,"k":1})", n) + "]}", "", "",
       parse},
      {"a long name repeated under a long name", long_twice, "", "", parse},
      {"a wide object", wide, "", "", parse},
      {"nesting to the limit, a repeat at each level", deep, "", "", parse},
      {"bridge: a name repeated in an argument", R"({"cmd":"host_info","args":{"x":{)" + name + ":{" + twice + "}}}}",
       R"({"cmd":"host_info","args":{"x":)", "}}", bridge},
      {"bridge: arguments nested past the limit", too_deep, R"({"cmd":"host_info","args":{"x":)", "}}", bridge},
      {"configuration: a name repeated in a server", R"({"mcpServers":{"x":{)" + name + ":{" + twice + "}}}}",
       R"({"mcpServers":{"x":)", "}}", config},
      {"configuration: repeats in an array", R"({"mcpServers":{"x":{)" + name + ":[" +
                                                 repeats(R"({"k":1,"k":1})", n) + "]}}}",
       R"({"mcpServers":{"x":)", "}}", config},
  };

  std::printf("name %zu KiB, %zu repeats, median of %d runs\n", name_kib, n, runs);
  std::printf("%-46s %9s %11s %11s %7s\n", "shape", "MB", "shape ms", "flat ms", "ratio");
  for (const Shape& s : shapes) {
    const double shape_time = median_seconds(s.read, s.text, runs);
    const double flat_time = median_seconds(s.read, flat(s.flat_open, s.flat_close, s.text.size()), runs);
    std::printf("%-46s %9.2f %11.1f %11.1f %7.2f\n", s.what, static_cast<double>(s.text.size()) / 1e6,
                shape_time * 1e3, flat_time * 1e3, shape_time / flat_time);
  }
  return 0;
}
