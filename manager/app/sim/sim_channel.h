// The simulation's control channel: a listener on 127.0.0.1 whose threads
// read one line per connection, each connection on a thread of its own, and
// have the program's (UI) thread answer it.
//
// No client waits on another's line: a client gets `receiveMs` for its
// whole line, counted from the start of its serving (right after its
// connection) however it trickles its bytes, and the UI thread `commandMs`
// to answer it. At most `maxClients` are
// served at once; one more is refused at once. A job handed to the UI
// thread is owned by both sides: when the client was already answered "no
// answer", the UI thread may still be about to look at the job, and must
// find it alive.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kelm::sim {

struct TSimChannelTimes {
  uint32_t receiveMs = 10000;  // for the client's whole line
  uint32_t commandMs = 60000;  // for the UI thread's answer
  uint32_t maxClients = 16;    // served at once
  // The clock a line's time is measured on, in milliseconds; none: the
  // system's tick count. Tests move their own.
  std::function<uint64_t()> clock;
};

class TSimChannel {
 public:
  // Runs on the thread that creates the channel, which must pump messages;
  // gets a Complete line and gives the whole answer ("OK ...\n" or "ERR ...\n").
  using THandler = std::function<std::string(const std::string& line)>;

  explicit TSimChannel(THandler handler, TSimChannelTimes times = {});
  ~TSimChannel();
  TSimChannel(const TSimChannel&) = delete;
  TSimChannel& operator=(const TSimChannel&) = delete;

  // Listens on a free port of 127.0.0.1 and starts serving; the port, or 0
  // when that failed.
  uint16_t Listen();

  struct TState;

 private:
  std::shared_ptr<TState> state_;
  bool listening_ = false;
};

}  // namespace kelm::sim
