/*
 * Tests the command bridge between the page and the host. parse_message turns page text into a
 * command and arguments, and the arg_* readers take typed arguments from an Invocation, rejecting
 * it with the bridge's own texts when they cannot. Responder delivers the first answer through the
 * main thread, and Channel passes messages and reach notices to the PageLink in order. FakeMain
 * stands in for the main thread's queue, so each test decides when posted work runs and can check
 * that nothing arrived before then.
 */
#include "shell/bridge.hpp"

#include <deque>
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace sf::shell {
namespace {

// The main thread's queue, run by the test when it chooses.
struct FakeMain {
  std::deque<std::function<void()>> tasks;
  MainPoster poster() {
    // The poster captures this, so the FakeMain must outlive every poster and Responder made from
    // it.
    return [this](std::function<void()> t) { tasks.push_back(std::move(t)); };
  }
  void drain() {
    // Runs tasks in FIFO order until none remain, including any posted by tasks during the drain.
    while (!tasks.empty()) {
      auto t = std::move(tasks.front());
      tasks.pop_front();
      t();
    }
  }
};

struct Recorded {
  std::vector<Answer> answers;
};

Invocation invocation(FakeMain& main, Recorded& out, std::string command, nlohmann::json args) {
  // Answers are recorded into out once the main queue is drained; each call builds a fresh
  // PageLink.
  Responder r(main.poster(), [&out](const Answer& a) { out.answers.push_back(a); });
  return Invocation{std::move(command), std::move(args), r, std::make_shared<PageLink>(), main.poster(), {}};
}

TEST(Bridge, RejectionTextsAreTheBridgesOwn) {
  EXPECT_EQ(command_not_found("Host_Info"), "Command Host_Info not found");
  EXPECT_EQ(invalid_args("id", "api_abort", "missing value"), "invalid args `id` for command `api_abort`: missing value");
}

TEST(Bridge, EnvelopeCarriesTheValueOrThePlainText) {
  // An ok value is already JSON text and is embedded as is, while an err text is escaped into a
  // JSON string.
  EXPECT_EQ(envelope({true, R"({"url":"http://127.0.0.1:1"})"}), R"({"ok":{"url":"http://127.0.0.1:1"}})");
  EXPECT_EQ(envelope({true, "null"}), R"({"ok":null})");
  EXPECT_EQ(nlohmann::json::parse(envelope({false, "say \"no\"\n"}))["err"], "say \"no\"\n");
}

TEST(Bridge, ArgumentReadersRejectWithTheInvalidArgsText) {
  struct Case {
    nlohmann::json args;
    std::string expected;  // the rejection, or empty when the value is read
  };
  // Values up to 2^64-1 are read, and negatives, fractions and strings are refused with texts
  // naming the kind and value found.
  const std::vector<Case> u64_cases = {
      {{{"id", 7}}, ""},
      {{{"id", 18446744073709551615ull}}, ""},
      {nlohmann::json::object(), "invalid args `id` for command `c`: missing value"},
      {{{"id", -1}}, "invalid args `id` for command `c`: invalid value: integer `-1`, expected an unsigned 64-bit integer"},
      {{{"id", 1.5}},
       "invalid args `id` for command `c`: invalid type: floating point `1.5`, expected an unsigned 64-bit integer"},
      {{{"id", "7"}}, "invalid args `id` for command `c`: invalid type: string \"7\", expected an unsigned 64-bit integer"},
  };
  for (const auto& c : u64_cases) {
    FakeMain main;
    Recorded out;
    auto inv = invocation(main, out, "c", c.args);
    const auto v = arg_u64(inv, "id");
    inv = invocation(main, out, "other", {});  // drops the first invocation's last handle
    main.drain();
    SCOPED_TRACE(c.args.dump());
    // Because the first answer wins, answers[0] is the reader's rejection even if the dropped
    // invocation also rejected later.
    if (c.expected.empty()) {
      EXPECT_TRUE(v.has_value());
    } else {
      EXPECT_FALSE(v.has_value());
      ASSERT_FALSE(out.answers.empty());
      EXPECT_FALSE(out.answers[0].ok);
      EXPECT_EQ(out.answers[0].value, c.expected);
    }
  }

  // The same key for both readers: a string, or an object.
  const std::vector<std::pair<Case, bool>> string_and_object_cases = {
      {{{{"url", "http://x/"}}, ""}, false},
      {{{{"url", nullptr}}, "invalid args `url` for command `c`: invalid type: null, expected a string"}, false},
      {{{{"url", {1, 2}}}, "invalid args `url` for command `c`: invalid type: sequence, expected a string"}, false},
      {{{{"url", 5}}, "invalid args `url` for command `c`: invalid type: integer, expected a string"}, false},
      {{{{"url", {{"a", 1}}}}, ""}, true},
      {{{{"url", 5}}, "invalid args `url` for command `c`: invalid type: integer, expected a map"}, true},
      {{{{"url", "{}"}}, "invalid args `url` for command `c`: invalid type: string \"{}\", expected a map"}, true},
      {{nlohmann::json::object(), "invalid args `url` for command `c`: missing value"}, true},
  };
  for (const auto& [c, object] : string_and_object_cases) {
    FakeMain main;
    Recorded out;
    auto inv = invocation(main, out, "c", c.args);
    // arg_object returns a pointer and arg_string an optional, so each reader is tested through
    // its own kind of emptiness.
    const bool read = object ? arg_object(inv, "url") != nullptr : arg_string(inv, "url").has_value();
    main.drain();
    SCOPED_TRACE(c.args.dump());
    EXPECT_EQ(read, c.expected.empty());
    if (!c.expected.empty()) {
      // A failing read must reject exactly once.
      ASSERT_EQ(out.answers.size(), 1u);
      EXPECT_EQ(out.answers[0].value, c.expected);
    }
  }
}

TEST(Bridge, ChannelArgumentsMustBeChannelReferences) {
  // Only an object whose sole key is __sfChannel holding a non-negative integer counts; a missing
  // key gets the missing-value text, anything else the channel-reference text.
  const std::vector<std::pair<nlohmann::json, bool>> cases = {
      {{{"onProgress", {{"__sfChannel", 3}}}}, true},
      {{{"onProgress", {{"__sfChannel", -3}}}}, false},
      {{{"onProgress", {{"__sfChannel", "3"}}}}, false},
      {{{"onProgress", {{"__sfChannel", 3}, {"more", 1}}}}, false},
      {{{"onProgress", 3}}, false},
      {nlohmann::json::object(), false},
  };
  for (const auto& [args, ok] : cases) {
    FakeMain main;
    Recorded out;
    auto inv = invocation(main, out, "host_start", args);
    auto ch = arg_channel(inv, "onProgress");
    main.drain();
    SCOPED_TRACE(args.dump());
    EXPECT_EQ(ch.has_value(), ok);
    if (ok) {
      EXPECT_EQ(ch->id(), 3u);
    } else {
      ASSERT_EQ(out.answers.size(), 1u);
      EXPECT_EQ(out.answers[0].value,
                std::string("invalid args `onProgress` for command `host_start`: ") +
                    (args.empty() ? "missing value" : "expected a channel reference {\"__sfChannel\": id}"));
    }
  }
}

TEST(Bridge, TheFirstAnswerWinsAndArrivesOnTheMainThread) {
  FakeMain main;
  Recorded out;
  {
    Responder r(main.poster(), [&out](const Answer& a) { out.answers.push_back(a); });
    // Copies share one answer: resolve through the copy wins, and the later reject is ignored.
    Responder copy = r;
    copy.resolve("1");
    r.reject("late");
    EXPECT_TRUE(out.answers.empty());  // nothing is sent off the main thread
  }
  main.drain();
  ASSERT_EQ(out.answers.size(), 1u);
  EXPECT_TRUE(out.answers[0].ok);
  EXPECT_EQ(out.answers[0].value, "1");
}

TEST(Bridge, AnInvocationDroppedUnansweredIsRejected) {
  FakeMain main;
  Recorded out;
  { Responder r(main.poster(), [&out](const Answer& a) { out.answers.push_back(a); }); }
  main.drain();
  ASSERT_EQ(out.answers.size(), 1u);
  EXPECT_FALSE(out.answers[0].ok);
  EXPECT_EQ(out.answers[0].value, "the command ended without an answer");
}

TEST(Bridge, ChannelsDeliverInOrderAndFailOnceThePageIsGone) {
  FakeMain main;
  auto page = std::make_shared<PageLink>();
  std::vector<std::string> delivered;
  std::vector<Taken> in_engine;  // messages the engine has not yet answered for
  page->deliver = [&](std::uint64_t id, std::string json, Taken taken) {
    // Id and payload are concatenated, so "91" is channel 9's message "1"; Taken callbacks are
    // held here and run later, as the engine would.
    delivered.push_back(std::to_string(id) + json);
    if (taken) in_engine.push_back(std::move(taken));
  };
  Channel ch(9, page, main.poster());
  std::vector<std::string> taken;
  auto note = [&](std::string what) { return [&taken, what] { taken.push_back(what); }; };

  EXPECT_TRUE(ch.send("1", note("1")));
  // Without a taken callback the Taken is empty, and deliver keeps nothing.
  EXPECT_TRUE(ch.send("2"));
  main.drain();
  EXPECT_EQ(delivered, (std::vector<std::string>{"91", "92"}));
  // Taken only once the engine says so.
  EXPECT_TRUE(taken.empty());
  for (auto& t : in_engine) t();
  EXPECT_EQ(taken, std::vector<std::string>{"1"});

  // Queued before the page went, delivered after: dropped, and counted as taken so that no
  // sender waits for it.
  EXPECT_TRUE(ch.send("3", note("3")));
  // The page goes away while message 3 is still queued on the main thread.
  page->alive = false;
  main.drain();
  EXPECT_EQ(taken, (std::vector<std::string>{"1", "3"}));
  // Once the page is known to be gone, send refuses at once, delivering nothing and running no
  // callback.
  EXPECT_FALSE(ch.send("4", note("4")));
  main.drain();
  EXPECT_EQ(delivered.size(), 2u);
  EXPECT_EQ(taken.size(), 2u);
}

TEST(Bridge, AReachComesAfterTheMessagesSentBeforeIt) {
  FakeMain main;
  auto page = std::make_shared<PageLink>();
  std::vector<std::string> order;
  std::vector<Taken> in_engine;  // reaches the engine has not yet answered for
  page->deliver = [&](std::uint64_t, std::string json, Taken) { order.push_back("message " + json); };
  page->reach = [&](Taken reached) {
    order.push_back("reach");
    in_engine.push_back(std::move(reached));
  };
  Channel ch(9, page, main.poster());
  int reached = 0;
  const auto note = [&reached] { ++reached; };

  ch.send("1");
  // A reach is queued like a message, so it lands between the messages sent before and after it.
  ch.reach(note);
  ch.send("2");
  main.drain();
  EXPECT_EQ(order, (std::vector<std::string>{"message 1", "reach", "message 2"}));
  // Once the engine says so.
  EXPECT_EQ(reached, 0);
  for (auto& t : in_engine) t();
  EXPECT_EQ(reached, 1);

  // A page that cannot be reached any more, or hands messages over as they are delivered, is
  // reached at once.
  page->alive = false;
  ch.reach(note);
  main.drain();
  EXPECT_EQ(reached, 2);
  auto plain = std::make_shared<PageLink>();
  Channel(3, plain, main.poster()).reach(note);
  main.drain();
  EXPECT_EQ(reached, 3);
  // Neither the dead page nor the page with no reach handler added to order.
  EXPECT_EQ(order.size(), 3u);
}

TEST(Bridge, MessagesAreCommandObjects) {
  auto m = parse_message(R"({"cmd":"open_preview","args":{"url":"u","title":"t"}})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->command, "open_preview");
  EXPECT_EQ(m->args["title"], "t");

  auto bare = parse_message(R"({"cmd":"host_info"})");
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->args.is_object());

  // Rejected: empty, non-object, no string cmd, non-object args, or text cut short.
  for (const char* bad : {"", "[]", R"({"args":{}})", R"({"cmd":1})", R"({"cmd":"x","args":[]})", "{\"cmd\":\"x\""}) {
    EXPECT_FALSE(parse_message(bad)) << bad;
  }
}

TEST(Bridge, AMessageNestedPastTheLimitIsReadNoFurtherThanItMust) {
  // Read to their end, messages this deep held the main thread for seconds (a minute at 10^7).
  const std::size_t depth = 1'000'000;
  // Two million characters nesting a million arrays, refused whether it is the whole message, an
  // extra field or inside an args array.
  const std::string deep = std::string(depth, '[') + std::string(depth, ']');
  EXPECT_FALSE(parse_message(deep));
  EXPECT_FALSE(parse_message(R"({"cmd":"host_info","more":)" + deep + "}"));
  EXPECT_FALSE(parse_message(R"({"cmd":"host_info","args":[)" + deep + "]}"));
  // A deep argument is left out unbuilt, and the arguments after it are still read.
  auto m = parse_message(R"({"cmd":"open_preview","args":{"url":)" + deep + R"(,"title":"t"}})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->too_deep, (std::set<std::string, std::less<>>{"url"}));
  EXPECT_EQ(m->args, nlohmann::json({{"title", "t"}}));
}

TEST(Bridge, AMessageWithManyArgumentsIsRead) {
  // Each name was looked up in the whole object as it was added: minutes for 10^5 arguments under
  // the sanitizers, the better part of an hour for this many, seconds now on a busy machine.
  const std::size_t width = 200'000;
  std::string text = R"({"cmd":"c","args":{)";
  // Names a0 up to a199999, then id last, so the reader must find a key at the far end of a very
  // wide object.
  for (std::size_t i = 0; i < width; ++i) text += "\"a" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text += R"("id":3}})";
  auto m = parse_message(text);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->args.size(), width + 1);
  FakeMain main;
  Recorded out;
  Responder r(main.poster(), [&out](const Answer& a) { out.answers.push_back(a); });
  const Invocation inv{m->command, std::move(m->args), r, std::make_shared<PageLink>(), main.poster(), {}};
  EXPECT_EQ(arg_u64(inv, "id"), 3u);
}

}  // namespace
}  // namespace sf::shell
