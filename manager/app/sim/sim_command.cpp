/*
 * Turns a client's bytes into a checked command. ReadSimLine pulls one line a byte at a time
 * through a receiver the caller gives, and reports why it stopped. SimLineRefusal turns any stop
 * other than Complete into an ERR line. ParseSimCommand splits a Complete line into words and
 * checks them against a fixed table of command shapes. Nothing here runs a command or touches a
 * socket; both escapers share one "\xNN" writer.
 */
#include "sim_command.h"

#include <sstream>
#include <vector>

namespace kelm::sim {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Writes the byte as two hex digits, high nibble first: 0x1B gives "\x1B".
void AppendEscaped(std::string& out, unsigned char c) {
  out += "\\x";
  out += kHexDigits[c >> 4];
  out += kHexDigits[c & 0xF];
}

// A word of the client's line, quoted in a reason.
std::string Quoted(const std::string& word) { return "'" + EscapeBytes(word) + "'"; }

bool ValidName(const std::string& name) {
  if (name.empty() || name.size() > 63) return false;
  for (char c : name) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

// A decimal number with an optional sign, no other characters.
bool ParseNumber(const std::string& text, int64_t* out) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // The 12-digit cap keeps the value below 10^12, far inside int64_t, so the loop cannot overflow;
  // a lone sign or an empty word fails here, and a leading "+" is accepted and dropped.
  if (i == text.size() || text.size() - i > 12) return false;
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  *out = negative ? -value : value;
  return true;
}

struct TCommandShape {
  const char* word;
  TSimCommandKind kind;
  bool takesName;
  bool takesNumber;
};

constexpr TCommandShape kShapes[] = {
    {"ping", TSimCommandKind::Ping, false, false},
    {"where", TSimCommandKind::Where, true, false},
    {"windows", TSimCommandKind::Windows, false, false},
    {"rows", TSimCommandKind::Rows, false, false},
    {"text", TSimCommandKind::Text, true, false},
    {"engine", TSimCommandKind::Engine, false, false},
    {"write", TSimCommandKind::Write, true, true},
    {"check", TSimCommandKind::Check, true, true},
    {"clock", TSimCommandKind::Clock, false, true},
    {"restored", TSimCommandKind::Restored, false, true},
    {"restart", TSimCommandKind::Restart, false, false},
};

}  // namespace

TSimLineStatus ReadSimLine(const std::function<int(char*)>& receive, std::string* line) {
  line->clear();
  bool carriageReturn = false;
  for (;;) {
    char c = 0;
    const int got = receive(&c);
    // Ending the sending right after a "\r" is refused, so "ping\r" alone is not a line, while
    // both "ping\r\n" and a bare "ping" are Complete.
    if (got == 0) return carriageReturn ? TSimLineStatus::CarriageReturn : TSimLineStatus::Complete;
    if (got != 1) return TSimLineStatus::Silent;
    if (c == '\n') return TSimLineStatus::Complete;
    // A carriage return counts only as the first half of the line's end: one
    // inside the line would be dropped by some readers and kept by others.
    if (carriageReturn) return TSimLineStatus::CarriageReturn;
    if (c == '\r') {
      carriageReturn = true;
      continue;
    }
    // Cut, the rest of a long line would run as a shorter command.
    if (line->size() == kMaxSimLineBytes) return TSimLineStatus::TooLong;
    line->push_back(c);
  }
}

std::string SimLineRefusal(TSimLineStatus status) {
  switch (status) {
    case TSimLineStatus::Complete:
      break;
    case TSimLineStatus::TooLong:
      return "ERR line longer than " + std::to_string(kMaxSimLineBytes) + " bytes\n";
    case TSimLineStatus::CarriageReturn:
      return "ERR carriage return inside the line\n";
    case TSimLineStatus::Silent:
      return "ERR no whole line in time\n";
  }
  // Complete has no refusal of its own, so it falls through to a bare "ERR\n".
  return "ERR\n";
}

bool ParseSimCommand(const std::string& line, TSimCommand* out, std::string* why) {
  std::vector<std::string> words;
  std::istringstream in(line);
  // Stream extraction splits on any run of whitespace, so leading or repeated spaces and tabs
  // never produce empty words.
  for (std::string word; in >> word;) words.push_back(word);
  if (words.empty()) {
    *why = "empty command";
    return false;
  }
  const TCommandShape* shape = nullptr;
  for (const TCommandShape& s : kShapes)
    if (words[0] == s.word) shape = &s;
  if (!shape) {
    *why = "unknown command " + Quoted(words[0]);
    return false;
  }
  // One word for the command plus one per argument: "write NAME MB" expects 3 words, "ping"
  // expects 1.
  const size_t expected = 1 + (shape->takesName ? 1 : 0) + (shape->takesNumber ? 1 : 0);
  if (words.size() != expected) {
    *why = Quoted(words[0]) + " takes " + std::to_string(expected - 1) + " argument(s)";
    return false;
  }
  TSimCommand command;
  command.kind = shape->kind;
  size_t next = 1;
  if (shape->takesName) {
    command.name = words[next++];
    if (!ValidName(command.name)) {
      *why = "bad name " + Quoted(command.name);
      return false;
    }
  }
  if (shape->takesNumber) {
    const std::string& text = words[next];
    if (!ParseNumber(text, &command.number)) {
      *why = "bad number " + Quoted(text);
      return false;
    }
    // Write and Check take 1 to 256 megabytes and Restored 1 to 255, while Clock takes either sign
    // up to ten 366-day years of seconds. Zero is refused for every command, so "clock 0" fails
    // while "clock -60" passes.
    int64_t low = 1;
    int64_t high = kMaxWriteMegabytes;
    if (command.kind == TSimCommandKind::Clock) {
      low = -kMaxClockSeconds;
      high = kMaxClockSeconds;
    } else if (command.kind == TSimCommandKind::Restored) {
      high = kMaxSnapshotNumber;
    }
    const bool inRange = command.number != 0 && command.number >= low && command.number <= high;
    if (!inRange) {
      *why = "number out of range: " + EscapeBytes(text);
      return false;
    }
  }
  *out = command;
  return true;
}

std::string EscapeBytes(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char byte : bytes) {
    const auto c = static_cast<unsigned char>(byte);
    // The backslash is escaped too, so every "\x" in the output starts an escape and the output
    // reads back one way.
    if (c < 0x20 || c > 0x7E || c == '\\')
      AppendEscaped(out, c);
    else
      out += byte;
  }
  return out;
}

std::string EscapeControlBytes(std::string_view text, bool keepLineEnds) {
  std::string out;
  out.reserve(text.size());
  for (const char byte : text) {
    const auto c = static_cast<unsigned char>(byte);
    // Only "\n" survives as a line end, and "\r" is always escaped; bytes from 0x80 up pass
    // unchanged, so UTF-8 text is kept.
    if ((c < 0x20 && !(keepLineEnds && c == '\n')) || c == 0x7F)
      AppendEscaped(out, c);
    else
      out += byte;
  }
  return out;
}

}  // namespace kelm::sim
