// Scope guards: cleanup written once, run when the scope ends, by a normal
// exit or by an exception.
//
// TScopeExit runs a callable unless it was dismissed (ownership handed on,
// the step committed); the named guards pair a begin with its end:
// TUpdateGuard (BeginUpdate / EndUpdate), TCanvasStateGuard (SaveState /
// RestoreState), TStateChangeGuard (DoStateChange enter / leave) and
// TFlagGuard (a busy flag raised, then lowered).
//
// Guards end in the reverse order of their declaration. On a normal exit an
// exception from the cleanup passes on as if the cleanup were written after
// the scope; while an exception unwinds the scope, one from the cleanup is
// dropped so that the first one reaches its handler (a destructor cannot
// replace it).
#pragma once

#include <exception>
#include <utility>

namespace classlib {

namespace detail {
// Runs a guard's cleanup under the rule above; `exceptions` is the count of
// uncaught exceptions when the guard was made.
template <class F>
void RunCleanup(int exceptions, F&& cleanup) {
  if (std::uncaught_exceptions() == exceptions) {
    cleanup();
    return;
  }
  try {
    cleanup();
  } catch (...) {  // NOLINT(bugprone-empty-catch): the first failure wins
  }
}
}  // namespace detail

template <class F>
class TScopeExit {
 public:
  explicit TScopeExit(F f) : f_(std::move(f)) {}
  TScopeExit(const TScopeExit&) = delete;
  TScopeExit& operator=(const TScopeExit&) = delete;
  TScopeExit(TScopeExit&&) = delete;
  TScopeExit& operator=(TScopeExit&&) = delete;
  // A cleanup's failure on a normal exit passes on, as the cleanup written
  // after the scope would have raised it.
  // NOLINTNEXTLINE(bugprone-exception-escape)
  ~TScopeExit() noexcept(false) {
    if (armed_) detail::RunCleanup(exceptions_, f_);
  }

  // The cleanup will not run: what it would undo is kept.
  void Dismiss() { armed_ = false; }

 private:
  F f_;
  int exceptions_ = std::uncaught_exceptions();
  bool armed_ = true;
};

template <class F>
TScopeExit(F) -> TScopeExit<F>;

// BeginUpdate now, EndUpdate when the scope ends.
template <class T>
class TUpdateGuard {
 public:
  // The end is armed only once the begin has succeeded.
  explicit TUpdateGuard(T* target) : end_((target->BeginUpdate(), EndOf(target))) {}

 private:
  static auto EndOf(T* target) {
    return [target] { target->EndUpdate(); };
  }
  TScopeExit<decltype(EndOf(nullptr))> end_;
};

template <class T>
TUpdateGuard(T*) -> TUpdateGuard<T>;

// Enters the states now (DoStateChange(states, {})) and leaves them when the
// scope ends (DoStateChange({}, states)).
template <class T, class S>
class TStateChangeGuard {
 public:
  TStateChangeGuard(T* target, S states)
      : end_((target->DoStateChange(states, S{}), LeaveOf(target, states))) {}

 private:
  static auto LeaveOf(T* target, S states) {
    return [target, states] { target->DoStateChange(S{}, states); };
  }
  TScopeExit<decltype(LeaveOf(nullptr, S{}))> end_;
};

// Raises a flag now and lowers it when the scope ends (a guard against
// re-entry: the flag is not put back to what it was, it is lowered).
class TFlagGuard {
 public:
  explicit TFlagGuard(bool& flag) : flag_(flag) { flag_ = true; }
  TFlagGuard(const TFlagGuard&) = delete;
  TFlagGuard& operator=(const TFlagGuard&) = delete;
  ~TFlagGuard() { flag_ = false; }

 private:
  bool& flag_;
};

// Puts a saved canvas state back when the scope ends. Made empty, it saves
// later (Save) where only some paths change the canvas; Restore puts the
// state back early, and the end of the scope then does nothing.
template <class C>
class TCanvasStateGuard {
 public:
  TCanvasStateGuard() = default;
  explicit TCanvasStateGuard(C* canvas) { Save(canvas); }
  TCanvasStateGuard(const TCanvasStateGuard&) = delete;
  TCanvasStateGuard& operator=(const TCanvasStateGuard&) = delete;
  // A cleanup's failure on a normal exit passes on, as the cleanup written
  // after the scope would have raised it.
  // NOLINTNEXTLINE(bugprone-exception-escape)
  ~TCanvasStateGuard() noexcept(false) {
    if (canvas_) detail::RunCleanup(exceptions_, [this] { Restore(); });
  }

  void Save(C* canvas) {
    state_ = canvas->SaveState();
    canvas_ = canvas;
  }
  bool Saved() const { return canvas_ != nullptr; }
  void Restore() {
    if (!canvas_) return;
    C* c = canvas_;
    canvas_ = nullptr;
    c->RestoreState(state_);
  }

 private:
  C* canvas_ = nullptr;
  int state_ = -1;
  int exceptions_ = std::uncaught_exceptions();
};

template <class C>
TCanvasStateGuard(C*) -> TCanvasStateGuard<C>;

}  // namespace classlib
