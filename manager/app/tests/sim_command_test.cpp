// The simulation's control channel refuses what it cannot do exactly, before
// anything happens: unknown words, wrong argument counts, names outside
// their characters, numbers malformed or out of range.
#include <gtest/gtest.h>

#include "sim_command.h"

namespace kelm::sim {
namespace {

TEST(SimCommand, WellFormedLinesGiveTheirCommand) {
  struct Case {
    const char* line;
    TSimCommandKind kind;
    const char* name;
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

TEST(SimCommand, MalformedLinesAreRefusedWithTheirReasonAndLeaveTheCommand) {
  struct Case {
    const char* line;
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
    command.kind = TSimCommandKind::Restart;
    command.name = "kept";
    std::string why;
    EXPECT_FALSE(ParseSimCommand(c.line, &command, &why)) << c.line;
    EXPECT_NE(why.find(c.reason), std::string::npos) << c.line << ": " << why;
    EXPECT_EQ(command.kind, TSimCommandKind::Restart) << c.line;
    EXPECT_EQ(command.name, "kept") << c.line;
  }
}

}  // namespace
}  // namespace kelm::sim
