// Freeing an owner with n owned components against freeing the same n
// components one by one without an owner (no owner to tell), at the sizes
// the manager reaches: a tree's columns, a form with its controls, a style
// book's objects and the thousands a test makes. Every component overrides
// Notification; none, one in ten or all of them are watched by a sibling
// (FreeNotification, as a control watches its popup menu or action). Prints
// per-component times and their ratio, measured side by side in one run; a
// ratio that grows with n is a cost that grows with the square of n.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "classlib/classdef.h"
#include "classlib/component.h"

namespace {

class TWatcher : public ::classlib::TComponent {
  CL_DECLARE_CLASS(TWatcher, TComponent)
 public:
  explicit TWatcher(::classlib::TComponent* AOwner) : TComponent(AOwner) {}
  ::classlib::TComponent* Watched = nullptr;
  void Notification(::classlib::TComponent* component, ::classlib::TOperation operation) override {
    TComponent::Notification(component, operation);
    if (operation == ::classlib::TOperation::opRemove && component == Watched) Watched = nullptr;
  }
};
CL_CLASS(TWatcher) {}

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point t) {
  return std::chrono::duration<double, std::nano>(Clock::now() - t).count();
}

// Every step-th component watched by its neighbour (0: none).
void Watch(const std::vector<TWatcher*>& all, size_t step) {
  if (step == 0) return;
  for (size_t i = 0; i < all.size(); i += step) {
    TWatcher* watched = all[(i + 1) % all.size()];
    all[i]->Watched = watched;
    watched->FreeNotification(all[i]);
  }
}

// ns per component: the owner freed with everything it owns.
double Owned(int n, size_t step) {
  auto* owner = ::classlib::New<::classlib::TComponent>(nullptr);
  std::vector<TWatcher*> all;
  all.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) all.push_back(::classlib::New<TWatcher>(owner));
  Watch(all, step);
  const auto t = Clock::now();
  ::classlib::Free(owner);
  return Since(t) / n;
}

// ns per component: each freed alone, newest first as an owner frees them.
double Unowned(int n, size_t step) {
  std::vector<TWatcher*> all;
  all.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) all.push_back(::classlib::New<TWatcher>(nullptr));
  Watch(all, step);
  const auto t = Clock::now();
  for (auto it = all.rbegin(); it != all.rend(); ++it) ::classlib::Free(*it);
  return Since(t) / n;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  struct Size {
    int n;
    const char* what;
  };
  const Size sizes[] = {{4, "a tree's columns"},
                        {40, "a form with its controls"},
                        {400, "a style book's objects"},
                        {4000, "thousands in a test"},
                        {20000, "twenty thousand"}};
  std::printf(
      "Freeing n owned components against the same n freed without an owner, ns per\n"
      "component (median of alternated runs); none, 1 in 10 or all watched by a sibling.\n");
  std::printf("%7s  %-26s %-9s %12s %12s %9s\n", "n", "size of", "watched", "owned", "no owner",
              "ratio");
  const struct {
    size_t step;
    const char* name;
  } watching[] = {{0, "none"}, {10, "1 in 10"}, {1, "all"}};
  for (const Size& s : sizes) {
    for (const auto& w : watching) {
      // About as many components freed per size; at least 5 runs.
      const int runs = std::max(5, 200000 / s.n / 20);
      std::vector<double> owned, alone;
      for (int r = 0; r < runs; ++r) {
        owned.push_back(Owned(s.n, w.step));
        alone.push_back(Unowned(s.n, w.step));
      }
      const double o = Median(owned), a = Median(alone);
      std::printf("%7d  %-26s %-9s %9.1f ns %9.1f ns %8.2fx\n", s.n, s.what, w.name, o, a, o / a);
    }
  }
  return 0;
}
