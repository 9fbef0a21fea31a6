// What large configurations leave in the allocator's heaps goes back to the system once a burst of
// lists or edits has ended: one walk over the heaps, on the pool for blocking work, never after
// small files. The walk is the C library's malloc_trim, counted here in its place.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

#include "agents/agents.hpp"
#include "support/agent_standins.hpp"
#include "support/temp_home.hpp"

namespace {

std::mutex trims_lock;
std::vector<std::thread::id> trims;  // the thread of each walk

}  // namespace

// The program's give-back comes here instead of to the C library.
extern "C" int malloc_trim(std::size_t /*pad*/) noexcept {
  const std::lock_guard held(trims_lock);
  trims.push_back(std::this_thread::get_id());
  return 0;
}

namespace sf::agents {
namespace {

boost::asio::awaitable<void> list(boost::asio::any_io_executor pool) { co_await agents_list(std::move(pool)); }

boost::asio::awaitable<void> connect_desktop(host::McpServerSpec spec, boost::asio::any_io_executor pool) {
  co_await connect_agent(Agent::claude_desktop, std::move(spec), std::move(pool));
}

TEST(Memory, GivenBackOnThePoolOnceABurstOfLargeReadsHasEnded) {
  struct Case {
    std::string name;
    std::size_t file_bytes;  // each of the four JSON configurations
    int lists;
    bool connect;
    std::size_t fewest_walks, most_walks;
  };
  // A connect's edit and its detection afterwards are two pieces of work with the runtime between
  // them: one walk follows them, or two on a machine slow enough to pause a second in between.
  const std::vector<Case> cases = {
      {"lists of small files", 1024, 8, false, 0, 0},
      {"lists of large files", 512 * 1024, 8, false, 1, 1},
      {"a connect that edits a large file", 2 << 20, 0, true, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempHome home;
    test::install_agent_standins(home.path());
    // Blanks make the size: they cost the reader the least.
    const auto config = [&c](std::string_view top_key) {
      const std::string text = "{\"" + std::string(top_key) + "\": {}}";
      return text + std::string(c.file_bytes - text.size(), ' ');
    };
    test::write_file(home.path() / ".claude.json", config("mcpServers"));
    test::write_file(claude_desktop_config_path().value(), config("mcpServers"));
    test::write_file(cursor_config_path().value(), config("mcpServers"));
    test::write_file(vscode_config_path().value(), config("servers"));
    {
      const std::lock_guard held(trims_lock);
      trims.clear();
    }

    // The pool's one thread starts on the reads only once all of them wait for it, so the burst
    // is one however slow the machine.
    boost::asio::thread_pool pool(1);
    std::mutex start_lock;
    std::condition_variable start;
    bool go = false;
    std::thread::id pool_thread;
    boost::asio::post(pool, [&] {
      pool_thread = std::this_thread::get_id();
      std::unique_lock lk(start_lock);
      start.wait(lk, [&go] { return go; });
    });
    boost::asio::io_context runtime;
    for (int k = 0; k < c.lists; ++k) boost::asio::co_spawn(runtime, list(pool.get_executor()), boost::asio::detached);
    if (c.connect) {
      const host::McpServerSpec spec{"/bin/sallowfen", {"mcp"}, {}};
      boost::asio::co_spawn(runtime, connect_desktop(spec, pool.get_executor()), boost::asio::detached);
    }
    runtime.poll();
    {
      const std::lock_guard held(start_lock);
      go = true;
    }
    start.notify_one();
    runtime.run();
    // Until nothing is left on the pool: the reads, and the waits that follow them.
    pool.wait();

    const std::lock_guard held(trims_lock);
    EXPECT_GE(trims.size(), c.fewest_walks);
    EXPECT_LE(trims.size(), c.most_walks);
    for (const auto& thread : trims) EXPECT_EQ(thread, pool_thread);
  }
}

}  // namespace
}  // namespace sf::agents
