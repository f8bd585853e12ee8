// The control channel's commands, one line each: what scripts and people
// ask the running simulation. Parsing is apart from doing, so a malformed
// line is refused before anything happens.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kelm::sim {

enum class TSimCommandKind : uint8_t {
  Ping,      // "ping": the channel answers
  Where,     // "where NAME": a named control's rectangle on the screen
  Windows,   // "windows": the program's visible top-level windows
  Rows,      // "rows": the snapshot list's rows as shown
  Text,      // "text NAME": a named text of the window as shown
  Engine,    // "engine": the engine's own status and header
  Write,     // "write NAME MB": a program writes MB megabytes to a file on C:
  Check,     // "check NAME MB": whether that file still holds what was written
  Clock,     // "clock SECONDS": the simulated clock moved on (or back)
  Restored,  // "restored K": the programs' files as the restorer rebuilds snapshot K
  Restart,   // "restart": Windows restarts
};

struct TSimCommand {
  TSimCommandKind kind = TSimCommandKind::Ping;
  std::string name;
  int64_t number = 0;
};

// Limits of the numbers a command takes.
inline constexpr int64_t kMaxSnapshotNumber = 255;
inline constexpr int64_t kMaxWriteMegabytes = 256;
inline constexpr int64_t kMaxClockSeconds = int64_t{10} * 366 * 24 * 3600;

// The longest line the channel takes, without its end ("\n" or "\r\n").
inline constexpr size_t kMaxSimLineBytes = 512;

enum class TSimLineStatus : uint8_t {
  Complete,        // ended by "\n" or "\r\n", or by the client's end of sending
  TooLong,         // more than kMaxSimLineBytes before its end
  CarriageReturn,  // a "\r" anywhere but right before the "\n"
  Silent,          // the client stopped sending (or the connection failed) before the end
};

// Reads one line a byte at a time: `receive` gives 1 with the next byte, 0
// when the client has ended its sending, anything else when the connection
// failed or the client went silent past its time. Stops at the first "\n",
// at the first byte that makes the line unusable, or at the end. `line`
// holds the line without its end when Complete.
TSimLineStatus ReadSimLine(const std::function<int(char*)>& receive, std::string* line);

// The refusal sent for a line that is not Complete.
std::string SimLineRefusal(TSimLineStatus status);

// False, with the reason in `why`, for an unknown command, a wrong number
// of words, a name outside [A-Za-z0-9_] (1 to 63 characters) or a number
// that is malformed or out of its range. A word of the line quoted in the
// reason is escaped (EscapeBytes).
bool ParseSimCommand(const std::string& line, TSimCommand* out, std::string* why);

// Bytes as printable ASCII: every byte outside 0x20-0x7E, and the
// backslash, as "\xNN" (two upper-case hex digits), so a client's NUL,
// control or binary bytes never come back raw.
std::string EscapeBytes(std::string_view bytes);

// Control bytes (below 0x20, and 0x7F) as "\xNN", the line ends ("\n")
// kept when asked; text beyond ASCII (UTF-8) stays. Every answer is sent
// so with its line ends; a text shown in a one-line answer loses its own.
std::string EscapeControlBytes(std::string_view text, bool keepLineEnds);

}  // namespace kelm::sim
