/*
 * Test doubles that plug into the scene controls' global hooks: the timer source, the form bridge
 * and the menu pop-up entry. Each one saves the hook it finds when constructed, installs itself,
 * and puts the saved hook back when destroyed, so nested fakes unwind in reverse order.
 * ManualTimers keeps each timer's next due time and interval in one map and fires them only from
 * Advance. TStoredForm round-trips its components through the text form. The default style book
 * functions swap the scene's default style source for a reader of the source tree's style file.
 */
#include "ctrl_fakes.h"

#include <fstream>
#include <limits>
#include <memory>
#include <sstream>

#include "classlib/classdef.h"
#include "classlib/filer.h"
#include "classlib/streams.h"
#include "classlib/textform.h"
#include "scene/sg_style.h"

namespace kelm::test {

using scenectrls::TsgTimer;

// ---- ManualTimers
ManualTimers::ManualTimers() : previous_(scenectrls::TimerSource()) {
  scenectrls::SetTimerSource(this);
}

ManualTimers::~ManualTimers() { scenectrls::SetTimerSource(previous_); }

void ManualTimers::Schedule(TsgTimer* timer, uint32_t intervalMs) {
  // Scheduling a timer that is already scheduled replaces its entry and restarts the count from
  // now: at now 100 with interval 30 it is next due at 130.
  timers_[timer] = {now_ + intervalMs, intervalMs};
}

void ManualTimers::Cancel(TsgTimer* timer) { timers_.erase(timer); }

bool ManualTimers::Scheduled(const TsgTimer* timer) const {
  return timers_.count(const_cast<TsgTimer*>(timer)) != 0;
}

// Each pass picks the earliest due entry that is not past end; on equal due times the first in map
// order wins, because the test is strict. For a 30 ms timer scheduled at 0, Advance(100) fires at
// 30, 60 and 90, then leaves now at 100.
void ManualTimers::Advance(uint32_t ms) {
  const uint64_t end = now_ + ms;
  for (;;) {
    TsgTimer* next = nullptr;
    uint64_t due = std::numeric_limits<uint64_t>::max();
    for (const auto& [timer, entry] : timers_)
      if (entry.due <= end && entry.due < due) {
        next = timer;
        due = entry.due;
      }
    if (!next) break;
    now_ = due;
    // The next tick is due one interval on, unless the handler reschedules.
    Entry& entry = timers_[next];
    entry.due += entry.interval;
    next->Timer();
  }
  // The clock reaches end even when nothing fired.
  now_ = end;
}

// ---- forms
CL_CLASS(TTestForm) {}

// ---- TStoredForm
CL_CLASS(TStoredForm) {}

void TStoredForm::ReadText(const std::string& text) {
  classlib::TStringStream source(text);
  classlib::TMemoryStream binary;
  // The text is turned into the binary stream form first, because TReader reads that form.
  classlib::ObjectTextToBinary(source, binary);
  binary.SetPosition(0);
  classlib::TReader reader(binary);
  reader.ReadRootComponent(this);
}

std::string TStoredForm::WriteText() {
  classlib::TMemoryStream binary;
  {
    // The writer lives in its own scope so that it is finished with the stream before the stream
    // is rewound and converted.
    classlib::TWriter writer(binary);
    writer.WriteRootComponent(this);
  }
  binary.SetPosition(0);
  classlib::TStringStream text;
  classlib::ObjectBinaryToText(binary, text);
  return text.DataString();
}

void TStoredForm::GetChildren(const classlib::TGetChildProc& proc, classlib::TComponent* root) {
  // Only the form itself as root lists children: every owned component, in ownership order.
  if (root != this) return;
  for (int i = 0; i < ComponentCount(); ++i) proc(Components(i));
}

TestFormBridge::TestFormBridge() : previous_(scenectrls::FormBridge()) {
  scenectrls::SetFormBridge(this);
}

TestFormBridge::~TestFormBridge() { scenectrls::SetFormBridge(previous_); }

bool TestFormBridge::IsForm(classlib::TComponent* component) {
  return dynamic_cast<TTestForm*>(component) != nullptr;
}

void TestFormBridge::SetModalResult(classlib::TComponent* form, int32_t result) {
  static_cast<TTestForm*>(form)->ModalResult = result;
}

void TestFormBridge::CloseForm(classlib::TComponent* form) {
  ++static_cast<TTestForm*>(form)->Closes;
}

// ---- menus
namespace {
// Entry is a plain function with no context, so it reaches the recorder through this pointer; one
// RecordingMenu at a time.
RecordingMenu* g_menu = nullptr;
}  // namespace

RecordingMenu::RecordingMenu() : previous_(scenectrls::MenuPopupEntry()) {
  g_menu = this;
  scenectrls::SetMenuPopupEntry(&RecordingMenu::Entry);
}

RecordingMenu::~RecordingMenu() {
  scenectrls::SetMenuPopupEntry(previous_);
  g_menu = nullptr;
}

const scenectrls::TsgMenuItem* RecordingMenu::Entry(const scenectrls::TsgMenu& menu, int x, int y) {
  Popup popup;
  popup.X = x;
  popup.Y = y;
  for (const scenectrls::TsgMenuItem& item : menu.Items)
    popup.Items.push_back(classlib::WideToUtf8(item.Caption) + (item.Checked ? "*" : ""));
  g_menu->Popups.push_back(popup);
  const int choose = g_menu->Choose;
  // Any Choose outside the items, such as the default -1 or 2 with two items, answers nullptr as a
  // dismissed menu.
  if (choose < 0 || choose >= static_cast<int>(menu.Items.size())) return nullptr;
  return &menu.Items[static_cast<size_t>(choose)];
}

// ---- the default style book
namespace {
// Called by the scene whenever it needs the default style; it re-reads the whole file and hands
// back a rewound binary stream.
std::unique_ptr<classlib::TStream> ReadBookFile() {
  std::ifstream file(VH_DEFAULT_STYLE_FILE);
  std::stringstream text;
  text << file.rdbuf();
  classlib::TStringStream source(text.str());
  auto binary = std::make_unique<classlib::TMemoryStream>();
  classlib::ObjectTextToBinary(source, *binary);
  binary->SetPosition(0);
  return binary;
}
}  // namespace

void UseDefaultStyleBook() {
  // The reset comes first so that a style already loaded is dropped and the next lookup goes
  // through the new source.
  scene::ResetDefaultStyle();
  scene::SetDefaultStyleSource(&ReadBookFile);
}

void DropDefaultStyleBook() {
  scene::ResetDefaultStyle();
  scene::SetDefaultStyleSource(nullptr);
}

}  // namespace kelm::test
