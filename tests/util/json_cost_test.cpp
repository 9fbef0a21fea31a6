// What reading a text costs, counted rather than timed, so that the answer does not depend on the
// machine: the bytes allocated while a document is built. A long name above a repeated member name
// costs a few copies of itself, however often the name below repeats; recording each repeat by
// copying the names of every object around it again cost a copy for each repeat. Operator new is
// replaced in this program to count.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>

#include "util/json.hpp"

namespace {

std::atomic<std::size_t> allocated = 0;

void* counted(std::size_t size) {
  allocated += size;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return counted(size); }
void* operator new[](std::size_t size) { return counted(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return counted(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace sf::json {
namespace {

std::string repeated(const std::string& member, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += (i > 0 ? "," : "") + member;
  return out;
}

// What building a document allocates.
std::size_t cost_of(const std::string& text, const ReadOptions& options, std::string_view prunable) {
  const std::size_t before = allocated;
  auto doc = parse(text, options, prunable);
  const std::size_t cost = allocated - before;
  EXPECT_TRUE(doc.ok()) << doc.error().message;
  return cost;
}

TEST(JsonCost, ANameAboveRepeatsCostsAMultipleOfItsLengthNotOfTheRepeats) {
  const std::string twice = repeated(R"("k":1)", 1000);
  const struct {
    std::string what;
    std::function<std::string(const std::string& name)> text;
    ReadOptions options;
    std::string prunable;
  } cases[] = {
      {"repeats under the name", [&](const std::string& n) { return "{" + n + ":{" + twice + "}}"; }, {}, ""},
      {"repeats under sixteen levels of the name",
       [&](const std::string& n) {
         std::string text;
         for (int level = 0; level < 16; ++level) text += "{" + n + ":";
         return text + "{" + twice + "}" + std::string(16, '}');
       },
       {}, ""},
      {"a repeat in each object of an array under the name",
       [](const std::string& n) { return "{" + n + ":[" + repeated(R"({"k":1,"k":1})", 1000) + "]}"; }, {}, ""},
      {"repeats under the name in an argument of a bridge message",
       [&](const std::string& n) { return R"({"cmd":"host_info","args":{"x":{)" + n + ":{" + twice + "}}}}"; }, {130},
       "args"},
  };
  const std::string long_name = '"' + std::string(16 * 1024, 'n') + '"';
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string long_text = c.text(long_name);
    const std::string short_text = c.text(R"("n")");
    const std::size_t long_cost = cost_of(long_text, c.options, c.prunable);
    const std::size_t short_cost = cost_of(short_text, c.options, c.prunable);
    EXPECT_LE(long_cost - short_cost, 16 * (long_text.size() - short_text.size()));
  }
}

}  // namespace
}  // namespace sf::json
