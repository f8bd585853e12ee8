// The simulation's control channel refuses what it cannot do exactly, before
// anything happens: unknown words, wrong argument counts, names outside
// their characters, numbers malformed or out of range; lines too long, with a
// carriage return inside, or never ended.
#include <gtest/gtest.h>

#include "sim_command.h"

namespace kelm::sim {
namespace {

// Each well-formed line must parse to its kind, name and number; the name starts as "left over",
// so cases expecting an empty name show the parser clears it rather than keeping what was there.
TEST(SimCommand, WellFormedLinesGiveTheirCommand) {
  struct Case {
    const char* line;
    TSimCommandKind kind;
    const char* name;
    // Signed, so clock offsets such as -3600 fit; zero for commands that take no number.
    int64_t number;
  } cases[] = {
      {"ping", TSimCommandKind::Ping, "", 0},
      {"  where   btnMin ", TSimCommandKind::Where, "btnMin", 0},
      {"windows", TSimCommandKind::Windows, "", 0},
      {"rows", TSimCommandKind::Rows, "", 0},
      {"text lblResource", TSimCommandKind::Text, "lblResource", 0},
      {"engine", TSimCommandKind::Engine, "", 0},
      {"write big_1 8", TSimCommandKind::Write, "big_1", 8},
      {"write w 256", TSimCommandKind::Write, "w", 256},
      {"check big_1 8", TSimCommandKind::Check, "big_1", 8},
      {"clock +180", TSimCommandKind::Clock, "", 180},
      {"clock -3600", TSimCommandKind::Clock, "", -3600},
      {"restart", TSimCommandKind::Restart, "", 0},
      {"restored 1", TSimCommandKind::Restored, "", 1},
      {"restored 255", TSimCommandKind::Restored, "", 255},
  };
  for (const Case& c : cases) {
    TSimCommand command;
    command.name = "left over";
    std::string why;
    ASSERT_TRUE(ParseSimCommand(c.line, &command, &why)) << c.line << ": " << why;
    EXPECT_EQ(command.kind, c.kind) << c.line;
    EXPECT_EQ(command.name, c.name) << c.line;
    EXPECT_EQ(command.number, c.number) << c.line;
  }
}

// A refused line must give a reason and leave the command as it was before the call.
TEST(SimCommand, MalformedLinesAreRefusedWithTheirReasonAndLeaveTheCommand) {
  struct Case {
    const char* line;
    // Matched as a substring of the reason. The clock cases show that twelve digits out of range
    // give "out of range", while thirteen digits are refused as "bad number".
    const char* reason;
  } cases[] = {
      {"", "empty"},
      {"   ", "empty"},
      {"format c", "unknown command 'format'"},
      {"PING", "unknown command"},
      {"ping now", "takes 0"},
      {"where", "takes 1"},
      {"write big 8 9", "takes 2"},
      {"write ../etc 8", "bad name"},
      {"where a-b", "bad name"},
      {"text 0123456789012345678901234567890123456789012345678901234567890123", "bad name"},
      {"write big eight", "bad number"},
      {"write big 8MB", "bad number"},
      {"write big -", "bad number"},
      {"write big 0", "out of range"},
      {"write big 257", "out of range"},
      {"write big -8", "out of range"},
      {"clock 0", "out of range"},
      {"clock 999999999999", "out of range"},
      {"clock 9999999999999", "bad number"},
      {"restored 0", "out of range"},
      {"restored 256", "out of range"},
      {"restored", "takes 1"},
  };
  for (const Case& c : cases) {
    TSimCommand command;
    // Kind and name are set beforehand so that any write by a refusing parse would show in the
    // checks below.
    command.kind = TSimCommandKind::Restart;
    command.name = "kept";
    std::string why;
    EXPECT_FALSE(ParseSimCommand(c.line, &command, &why)) << c.line;
    EXPECT_NE(why.find(c.reason), std::string::npos) << c.line << ": " << why;
    EXPECT_EQ(command.kind, TSimCommandKind::Restart) << c.line;
    EXPECT_EQ(command.name, "kept") << c.line;
  }
}

// Reasons quote the client's bytes with every byte outside printable ASCII, and the backslash
// itself, written as an uppercase \xHH escape. So "a\b" becomes 'a\x5Cb' and no escape can be
// confused with a client's own backslash.
TEST(SimCommand, AReasonQuotesTheClientsBytesAsPrintableEscapesOnly) {
  struct Case {
    std::string line;
    const char* why;
  } const cases[] = {
      {std::string("pi\0ng", 5), "unknown command 'pi\\x00ng'"},
      {"\x01\x7F\xFF\xC3\xA9", "unknown command '\\x01\\x7F\\xFF\\xC3\\xA9'"},
      {std::string("ping \0", 6), "'ping' takes 0 argument(s)"},
      {"where a\\b", "bad name 'a\\x5Cb'"},
      {std::string("text na\0me", 10), "bad name 'na\\x00me'"},
      {"write big 8\x80", "bad number '8\\x80'"},
      {"clock \x1B[2J", "bad number '\\x1B[2J'"},
  };
  for (const Case& c : cases) {
    const std::string shown = EscapeBytes(c.line);
    TSimCommand command;
    std::string why;
    EXPECT_FALSE(ParseSimCommand(c.line, &command, &why)) << shown;
    EXPECT_EQ(why, c.why) << shown;
    // char may be signed, so bytes 0x80 and above read as negative and also fail this range.
    for (const char byte : why)
      EXPECT_TRUE(byte >= 0x20 && byte <= 0x7E) << shown << ": byte " << int{byte};
  }
}

// A client's bytes, then how it ends: its end of sending, or silence (a
// receive that times out).
struct TScriptedClient {
  // Handed out one byte per call, like a receive of length one; taken counts how many have gone.
  std::string bytes;
  bool silentAfter = false;
  size_t taken = 0;
  int Receive(char* c) {
    // 0 stands for the client's end of sending, -1 for a receive that timed out.
    if (taken == bytes.size()) return silentAfter ? -1 : 0;
    *c = bytes[taken++];
    return 1;
  }
};

// ReadSimLine must stop at the line feed and read nothing past it: "ping\nrestart\n" takes 5
// bytes. A last line ended by the end of sending is still whole. Past the limit it stops at the
// first extra byte (kMaxSimLineBytes + 1 read). A carriage return counts only right before the
// line feed: for "res\rtart\n" it stops at the 't' after it, 5 bytes.
TEST(SimLine, OnlyAWholeLineWithinItsLengthAndWithoutInnerCarriageReturnsIsTaken) {
  const std::string longest(kMaxSimLineBytes, 'x');
  struct Case {
    std::string bytes;
    bool silentAfter;
    TSimLineStatus status;
    std::string line;  // when Complete
    // A byte count that is too large would show a byte of the next line being consumed.
    size_t taken;      // bytes read: nothing past the line's end
  } const cases[] = {
      {"ping\n", false, TSimLineStatus::Complete, "ping", 5},
      {"ping\r\n", false, TSimLineStatus::Complete, "ping", 6},
      {"ping\nrestart\n", false, TSimLineStatus::Complete, "ping", 5},
      {"ping", false, TSimLineStatus::Complete, "ping", 4},
      {"\n", false, TSimLineStatus::Complete, "", 1},
      {longest + "\n", false, TSimLineStatus::Complete, longest, kMaxSimLineBytes + 1},
      {longest + "\r\n", false, TSimLineStatus::Complete, longest, kMaxSimLineBytes + 2},
      // A cut line would run its first 512 bytes: "restart" and spaces.
      {"restart" + std::string(600, ' ') + "now\n", false, TSimLineStatus::TooLong, "",
       kMaxSimLineBytes + 1},
      {longest + "y\n", false, TSimLineStatus::TooLong, "", kMaxSimLineBytes + 1},
      // Dropping the carriage return would run "restart".
      {"res\rtart\n", false, TSimLineStatus::CarriageReturn, "", 5},
      {"restart\r\r\n", false, TSimLineStatus::CarriageReturn, "", 9},
      {"\rrestart\n", false, TSimLineStatus::CarriageReturn, "", 2},
      {"restart\r", false, TSimLineStatus::CarriageReturn, "", 8},
      {"restart", true, TSimLineStatus::Silent, "", 7},
      {"", true, TSimLineStatus::Silent, "", 0},
  };
  // The line starts as "left over", so a Complete status with a stale line would fail the
  // comparison.
  for (const Case& c : cases) {
    TScriptedClient client{c.bytes, c.silentAfter};
    std::string line = "left over";
    const TSimLineStatus status =
        ReadSimLine([&](char* byte) { return client.Receive(byte); }, &line);
    const std::string shown = c.bytes.substr(0, 40);
    EXPECT_EQ(status, c.status) << shown;
    if (c.status == TSimLineStatus::Complete)
      EXPECT_EQ(line, c.line) << shown;
    else
      EXPECT_EQ(SimLineRefusal(status).rfind("ERR ", 0), 0u) << shown;
    EXPECT_EQ(client.taken, c.taken) << shown;
  }
}

}  // namespace
}  // namespace kelm::sim
