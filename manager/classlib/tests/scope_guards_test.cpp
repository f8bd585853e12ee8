// Scope guards: what runs at the end of a scope, in which order, on the
// normal path and while an exception leaves it.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "classlib/scope_guards.h"

namespace classlib::testing {
namespace {

// Targets that write each call into a log.
struct TUpdating {
  // Each target writes into the caller's log by reference, so one log shows the order of calls
  // across all targets.
  std::string& log;
  bool failBegin = false;
  void BeginUpdate() {
    // Throws before logging "[", so a failed begin leaves no trace.
    if (failBegin) throw std::runtime_error("begin");
    log += "[";
  }
  void EndUpdate() { log += "]"; }
};

struct TStateful {
  std::string& log;
  void DoStateChange(const std::string& enter, const std::string& leave) {
    if (!enter.empty()) log += "+" + enter;
    if (!leave.empty()) log += "-" + leave;
  }
};

struct TLogCanvas {
  std::string& log;
  int next = 7;
  // Returns the counter and then advances it, so the first save is 7 and a second would be 8.
  int SaveState() {
    log += "S" + std::to_string(next);
    return next++;
  }
  void RestoreState(int state) { log += "R" + std::to_string(state); }
};

// The body of each scope: "x", then an exception when asked for.
void Body(std::string& log, bool fail) {
  log += "x";
  if (fail) throw std::runtime_error("body");
}

struct GuardCase {
  const char* name;
  // Each case runs twice, once normally and once with Body throwing, and each log is compared with
  // its expected string.
  std::function<void(std::string& log, bool fail)> run;
  const char* normal;  // the log of a normal exit
  const char* failed;  // the log when the body raises
};

TEST(ScopeGuards, RunAtTheEndOfTheScopeOnBothPathsInReverseOrder) {
  const GuardCase cases[] = {
      {"one generic guard",
       [](std::string& log, bool fail) {
         TScopeExit a([&] { log += "a"; });
         Body(log, fail);
       },
       "xa", "xa"},
      {"dismissed after the body: runs only on failure",
       [](std::string& log, bool fail) {
         TScopeExit undo([&] { log += "u"; });
         Body(log, fail);
         // When Body throws, Dismiss is skipped and "u" is logged; on success the undo never runs.
         undo.Dismiss();
         log += "k";
       },
       "xk", "xu"},
      {"several guards end last first",
       [](std::string& log, bool fail) {
         TScopeExit a([&] { log += "a"; });
         TScopeExit b([&] { log += "b"; });
         TScopeExit c([&] { log += "c"; });
         Body(log, fail);
       },
       "xcba", "xcba"},
      {"an inner scope ends before the statements after it",
       [](std::string& log, bool fail) {
         TScopeExit outer([&] { log += "o"; });
         {
           TScopeExit inner([&] { log += "i"; });
           Body(log, fail);
         }
         // On failure "y" is skipped, yet both guards still run, the inner one first.
         log += "y";
       },
       "xiyo", "xio"},
      {"update: begin now, end at the end",
       [](std::string& log, bool fail) {
         TUpdating target{log};
         TUpdateGuard update(&target);
         Body(log, fail);
       },
       "[x]", "[x]"},
      {"state change: enter now, leave at the end, around an update",
       [](std::string& log, bool fail) {
         TStateful tree{log};
         TUpdating target{log};
         // Declared first, the state guard ends last: enter, begin update, body, end update,
         // leave.
         TStateChangeGuard state(&tree, std::string("s"));
         TUpdateGuard update(&target);
         Body(log, fail);
       },
       "+s[x]-s", "+s[x]-s"},
      {"canvas state: saved now, restored at the end",
       [](std::string& log, bool fail) {
         TLogCanvas canvas{log};
         TCanvasStateGuard state(&canvas);
         Body(log, fail);
       },
       "S7xR7", "S7xR7"},
      {"canvas state saved later and restored early: restored once",
       [](std::string& log, bool fail) {
         TLogCanvas canvas{log};
         // A guard that never saved restores nothing at its end.
         TCanvasStateGuard<TLogCanvas> unused;
         TCanvasStateGuard<TLogCanvas> state;
         state.Save(&canvas);
         Body(log, fail);
         // After the explicit Restore the guard logs no second R7; on failure Restore is skipped
         // and the guard restores at the end instead.
         state.Restore();
         log += "y";
       },
       "S7xR7y", "S7xR7"},
      {"flag: raised inside, lowered at the end",
       [](std::string& log, bool fail) {
         bool busy = false;
         // Declared before the flag guard, this check runs after it and so sees the flag lowered
         // again.
         TScopeExit check([&] { log += busy ? "B" : "b"; });
         TFlagGuard flag(busy);
         log += busy ? "B" : "b";
         Body(log, fail);
       },
       "Bxb", "Bxb"},
  };
  for (const GuardCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string log;
    EXPECT_NO_THROW(c.run(log, false));
    EXPECT_EQ(log, c.normal);
    log.clear();
    EXPECT_THROW(c.run(log, true), std::runtime_error);
    EXPECT_EQ(log, c.failed);
  }
}

TEST(ScopeGuards, AFailedBeginArmsNoEnd) {
  std::string log;
  TUpdating target{log, true};
  // The constructor throws, so no guard exists to be destroyed and EndUpdate never logs "]".
  EXPECT_THROW(TUpdateGuard update(&target), std::runtime_error);
  EXPECT_EQ(log, "");
}

// A cleanup that raises on a normal exit is heard, as if written after the
// scope; while the body's exception unwinds, the body's exception wins and
// the guards declared before still run.
TEST(ScopeGuards, AFailingCleanupRaisesOnlyWhenNothingElseDid) {
  for (const bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "body raises" : "body returns");
    std::string log;
    std::string caught;
    try {
      TScopeExit first([&] { log += "f"; });
      TScopeExit second([&] {
        log += "s";
        throw std::logic_error("cleanup");
      });
      Body(log, fail);
    } catch (const std::exception& e) {
      caught = e.what();
    }
    // second runs before first, and first still runs after second has thrown.
    EXPECT_EQ(log, "xsf");
    EXPECT_EQ(caught, fail ? "body" : "cleanup");
  }
}

}  // namespace
}  // namespace classlib::testing
