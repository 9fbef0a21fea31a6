/*
 * Tests the terminal self-check. terminal_url turns a base URL into the terminal's WebSocket
 * address, and resize_frame and stdin_frame build the two frames that are sent. TerminalOutput
 * decodes base64 output messages into a bounded text tail and reports when the marker shows up.
 * marker_lines and quote_output turn that text into the answer or the error. The check_terminal
 * tests first fail before connecting, then talk to SelfTestFixture paths that each act out one
 * server behaviour, and pin the exact answer and error strings.
 */
#include "selftest/terminal.hpp"
#include "selftest/websocket.hpp"

#include <gtest/gtest.h>

#include "fixture.hpp"
#include "support/async.hpp"

namespace sf::selftest {
namespace {

// Wraps a base64 payload in the output message shape TerminalOutput reads; the payload goes in
// unescaped, so tests can hand it malformed base64.
std::string frame(std::string_view base64) { return R"({"type":"output","bytes":")" + std::string(base64) + "\"}"; }

TEST(TerminalUrl, RewritesOnlyALeadingHttpScheme) {
  // Trailing slashes are collapsed before the path is added, and http and https are matched
  // without regard to case and become ws and wss. Every other scheme, including ws and look-alikes
  // such as httpx, is left alone, and an empty base gives just the path.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://127.0.0.1:4000///", "ws://127.0.0.1:4000/_sallowfen/terminal"},
      {"https://127.0.0.1:4000/", "wss://127.0.0.1:4000/_sallowfen/terminal"},
      {"HTTP://host", "ws://host/_sallowfen/terminal"},
      {"ws://127.0.0.1:4000/", "ws://127.0.0.1:4000/_sallowfen/terminal"},
      {"ws://httphost/http", "ws://httphost/http/_sallowfen/terminal"},
      {"httpx://host", "httpx://host/_sallowfen/terminal"},
      {"", "/_sallowfen/terminal"},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(terminal_url(url), expected) << url;
}

TEST(TerminalFrames, AreCompactJsonInTheirOrder) {
  // Byte-for-byte, key order and no spaces matter, since TalksToTheTerminal compares the fixture's
  // echo of these frames.
  EXPECT_EQ(resize_frame(), R"({"type":"resize","cols":100,"rows":30})");
  EXPECT_EQ(stdin_frame(), R"({"type":"stdin","bytes":"ZWNobyBzYWxsb3dmZW4tJCgoNio3KSkK"})");
}

TEST(TerminalOutput, FindsTheMarkerAcrossFrames) {
  // feed returns true only once the accumulated text holds the marker, here completed by the third
  // frame, so a marker split across frames is still found.
  TerminalOutput output;
  EXPECT_FALSE(output.feed(frame("ZWNobyBzYWxsb3dmZW4tJCgoNio3KSkNCg==")));  // the echo of the command
  EXPECT_FALSE(output.feed(frame("c2FsbG93ZmVuLTQ=")));                      // "sallowfen-4"
  EXPECT_TRUE(output.feed(frame("Mg0K")));                                   // "2\r\n"
  EXPECT_EQ(marker_lines(output.text), "sallowfen-42");
}

TEST(TerminalOutput, IgnoresWhatIsNoOutput) {
  TerminalOutput output;
  // Non-objects, a non-string bytes field and payloads that are not strictly valid base64 are all
  // skipped, so nothing reaches text.
  for (const std::string& message :
       {std::string("sallowfen-42"), std::string(R"(["c2FsbG93ZmVuLTQy"])"), std::string(R"({"bytes":7})"),
        frame("c2FsbG93ZmVuLTQy="), frame("c2FsbG93ZmVuLTQ"), frame("c2FsbG93ZmVuLTQz=="), frame("c2Fs bG93ZmVuLTQy"),
        frame("c2FsbG93ZmVuLTQ=y"), frame("=2FsbG93ZmVuLTQy"), frame("c2FsbG93ZmVuLTR=")})
    EXPECT_FALSE(output.feed(message)) << message;
  EXPECT_EQ(output.text, "");
}

TEST(TerminalOutput, DecodesEachFrameOnItsOwn) {
  TerminalOutput output;
  // Each frame is decoded on its own, so bytes of one character split over two frames are not
  // rejoined; each lone byte becomes its own U+FFFD (EF BF BD).
  output.feed(frame("w6k="));  // "é"
  output.feed(frame("ww=="));  // the first byte of "é"
  output.feed(frame("qQ=="));  // its second byte
  EXPECT_EQ(output.text, "é\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(TerminalOutput, KeepsABoundedTailAndStillFindsTheMarker) {
  TerminalOutput output;
  // 3 KiB of "é" per frame, then the marker split over the frame boundary after the bound was passed.
  std::string chunk;
  // 8192 base64 characters per frame decode to 6144 bytes, so 40 frames pass the bound and set
  // cut.
  for (int i = 0; i < 1024; ++i) chunk += "w6nDqcOp";
  for (int i = 0; i < 40; ++i) ASSERT_FALSE(output.feed(frame(chunk)));
  EXPECT_TRUE(output.cut);
  EXPECT_LE(output.text.size(), TerminalOutput::kept_bytes);
  // UTF-8 continuation bytes have the form 10xxxxxx, so a first byte whose top two bits are not 10
  // shows that the trim landed on a character boundary.
  EXPECT_NE(static_cast<unsigned char>(output.text.front()) & 0xC0, 0x80);  // starts on a whole character
  // Trimming must keep the first half of the marker in the tail for the next frame to complete it.
  EXPECT_FALSE(output.feed(frame("c2FsbG93")));  // "sallow"
  EXPECT_TRUE(output.feed(frame("ZmVuLTQy")));   // "fen-42"
}

TEST(MarkerLines, KeepsTheLinesWithTheMarker) {
  EXPECT_EQ(marker_lines("echo sallowfen-$((6*7))\r\nsallowfen-42\r\n$ "), "sallowfen-42");
  // Lines are split at \n with one trailing \r dropped, and the matching lines are joined with " |
  // ".
  EXPECT_EQ(marker_lines("a sallowfen-42\nb\r\nsallowfen-42 c"), "a sallowfen-42 | sallowfen-42 c");
  // Only one trailing \r is removed, and a bare \r inside a line does not split it.
  EXPECT_EQ(marker_lines("x\rsallowfen-42\r\r\n"), "x\rsallowfen-42\r");
}

TEST(QuoteOutput, EscapesWhatDoesNotPrint) {
  EXPECT_EQ(quote_output("ab\r\n"), R"("ab\r\n")");
  EXPECT_EQ(quote_output("\x1b[0m\t\"q\" \\ '"), R"("\u{1b}[0m\t\"q\" \\ '")");
  EXPECT_EQ(quote_output(std::string("a\0b", 3)), R"("a\0b")");
  EXPECT_EQ(quote_output("e\xCC\x81 \xC2\xA0 \xE2\x80\x8B \xEF\xBF\xBD \xF0\x9F\x90\x9F"),
            "\"e\\u{301} \\u{a0} \\u{200b} \xEF\xBF\xBD \xF0\x9F\x90\x9F\"");
  // An invalid byte becomes U+FFFD, which then prints as itself.
  EXPECT_EQ(quote_output("\xFF"), "\"\xEF\xBF\xBD\"");
}

TEST(QuoteOutput, FollowsTheUnicodeCharacterData) {
  struct Case {
    const char* utf8;
    const char* shown;
  };
  const Case cases[] = {
      {"\u0901", "\\u{901}"},           // Devanagari candrabindu, a combining mark
      {"\u0E31", "\\u{e31}"},           // Thai mai han-akat, a combining mark
      {"\u0378", "\\u{378}"},           // unassigned
      {"\u200D", "\\u{200d}"},          // zero-width joiner
      {"\u2029", "\\u{2029}"},          // paragraph separator
      {"\u3000", "\\u{3000}"},          // ideographic space
      {"\uE000", "\\u{e000}"},          // private use
      {"\U000E0100", "\\u{e0100}"},     // variation selector
      {"\u0903", "\u0903"},             // a spacing mark prints
      {"\u00E9\u4E2D\u0416", "\u00E9\u4E2D\u0416"},  // letters print
  };
  for (const auto& c : cases)
    EXPECT_EQ(quote_output(c.utf8), "\"" + std::string(c.shown) + "\"") << c.shown;
}

// Drives check_terminal to completion with test::run, so each test reads the answer or the error
// text directly.
Result<std::string, std::string> check(const nlohmann::ordered_json& token_answer) {
  return test::run(check_terminal(token_answer));
}

TEST(CheckTerminal, FailsBeforeConnecting) {
  EXPECT_EQ(check({{"token", "t"}}).error(), "token has no url");
  EXPECT_EQ(check({{"url", 5}}).error(), "token has no url");
  EXPECT_EQ(check(nlohmann::ordered_json::array()).error(), "token has no url");
  // A newline cannot be sent in a header, so the check refuses this token.
  EXPECT_EQ(check({{"url", "http://127.0.0.1:1"}, {"token", "a\nb"}}).error(), "token is not a header value");
  const auto empty = check({{"url", ""}, {"token", "t"}});
  ASSERT_FALSE(empty);
  EXPECT_NE(empty.error().find("/_sallowfen/terminal"), std::string::npos) << empty.error();
  // Unlike the connect failures below, this error lacks the "terminal <url>: " prefix.
  EXPECT_FALSE(empty.error().starts_with("terminal ")) << empty.error();
}

TEST(CheckTerminal, ConnectFailureNamesTheTerminalUrl) {
  // Port 1 on loopback is expected to refuse; the error starts with the rewritten terminal URL.
  const auto refused = check({{"url", "http://127.0.0.1:1/"}, {"token", "t"}});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("terminal ws://127.0.0.1:1/_sallowfen/terminal: ")) << refused.error();
  EXPECT_EQ(check({{"url", "ftp://127.0.0.1:1"}}).error(),
            "terminal ftp://127.0.0.1:1/_sallowfen/terminal: the scheme \"ftp\" is not ws or wss");
}

TEST(CheckTerminal, TalksToTheTerminal) {
  test::SelfTestFixture fixture;
  // The doubled slash and non-ASCII token check that the URL is normalised and the token is
  // offered unchanged inside a subprotocol.
  const auto answered = check({{"url", fixture.base() + "/talk//"}, {"token", "tök"}});
  ASSERT_TRUE(answered) << answered.error();
  // The fixture repeats the offered protocols and both frames, sends junk, then the marker split in two.
  EXPECT_EQ(*answered,
            R"(sallowfen, sallowfen-token.tök|{"type":"resize","cols":100,"rows":30}|)"
            R"({"type":"stdin","bytes":"ZWNobyBzYWxsb3dmZW4tJCgoNio3KSkK"} sallowfen-42)");
}

TEST(CheckTerminal, MissingTokenOffersAnEmptyOne) {
  test::SelfTestFixture fixture;
  const auto answered = check({{"url", fixture.base() + "/talk"}});
  ASSERT_TRUE(answered) << answered.error();
  // Without a token the token subprotocol is still offered, with an empty suffix.
  EXPECT_TRUE(answered->starts_with("sallowfen, sallowfen-token.|")) << *answered;
}

TEST(CheckTerminal, AnEarlyCloseFailsWithTheQuotedOutput) {
  test::SelfTestFixture fixture;
  EXPECT_EQ(check({{"url", fixture.base() + "/close"}, {"token", "t"}}).error(),
            R"(the terminal never answered; it printed: "ab\r\n")");
}

TEST(CheckTerminal, AServerThatNeverAnswersTheCloseHoldsUpNothing) {
  test::SelfTestFixture fixture;
  auto target = ws::parse_target(terminal_url(fixture.base() + "/mute"));
  ASSERT_TRUE(target) << target.error();
  // A wait far beyond the test's own limit: only the close's own bound ends the conversation.
  const auto talk = test::run(ws::converse(*target, "sallowfen", {resize_frame()}, std::chrono::hours(1),
                                           [](std::string_view) { return true; }));
  // The outcome is answered even though the close was never acknowledged.
  EXPECT_EQ(talk.end, ws::Conversation::End::answered);
}

TEST(CheckTerminal, AnswersPingsAndReadsMessagesOfEveryLengthForm) {
  test::SelfTestFixture fixture;
  // The checker must reply to pings and read frames in every WebSocket payload length form to
  // reach the marker.
  const auto answered = check({{"url", fixture.base() + "/long"}, {"token", "t"}});
  ASSERT_TRUE(answered) << answered.error();
  EXPECT_EQ(*answered, "sallowfen-42");
}

TEST(CheckTerminal, AnswerWithoutSubprotocolFails) {
  test::SelfTestFixture fixture;
  EXPECT_EQ(check({{"url", fixture.base() + "/quiet"}, {"token", "t"}}).error(),
            "terminal ws" + fixture.base().substr(4) + "/quiet/_sallowfen/terminal: the server chose no subprotocol");
}

}  // namespace
}  // namespace sf::selftest
