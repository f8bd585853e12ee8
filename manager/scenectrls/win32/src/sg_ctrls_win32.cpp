// Win32 start-up of the scene controls: their timers tick on class-library
// timers, forms are the class library's forms, menus pop up as
// class-library pop-up menus, and the class table is registered.
#include <map>
#include <memory>

#include "classlib/actions.h"
#include "classlib/clipbrd.h"
#include "classlib/dialogs.h"
#include "classlib/forms.h"
#include "classlib/menus.h"
#include "classlib/timers.h"
#include "scene/sg_classes.h"
#include "scene/sg_popup.h"
#include "scenectrls/sg_brush_design.h"
#include "scenectrls/sg_brush_design_win32.h"
#include "scenectrls/sg_dialogs.h"
#include "scenectrls/sg_form_bridge.h"
#include "scenectrls/sg_layouts_win32.h"
#include "scenectrls/sg_list_box.h"
#include "scenectrls/sg_memo.h"
#include "scenectrls/sg_menu.h"
#include "scenectrls/sg_registration.h"
#include "scenectrls/sg_timer.h"
#include "classlib/scope_guards.h"

namespace kelm::scenectrls {
namespace {

using classlib::TObject;

// Forwards one window timer's ticks to its scene timer.
class TTimerSink : public TObject {
 public:
  explicit TTimerSink(TsgTimer* timer) : timer_(timer) {}
  // The tick may cancel or reschedule, freeing this sink and its window
  // timer; the window timer allows that from its own event and nothing
  // here follows the call.
  void Fire(TObject* sender) {
    (void)sender;
    timer_->Timer();
  }

 private:
  TsgTimer* timer_;
};

class TWindowTimers : public IsgTimerSource {
 public:
  virtual ~TWindowTimers() {
    for (auto& [timer, entry] : live_) Release(entry);
  }
  void Schedule(TsgTimer* timer, uint32_t intervalMs) override {
    Cancel(timer);
    Entry entry{classlib::New<TTimerSink>(timer), classlib::New<classlib::TTimer>(nullptr)};
    entry.window->SetInterval(intervalMs);
    entry.window->SetOnTimer(classlib::EventOf<&TTimerSink::Fire>(entry.sink));
    entry.window->SetEnabled(true);
    live_[timer] = entry;
  }
  void Cancel(TsgTimer* timer) override {
    auto it = live_.find(timer);
    if (it == live_.end()) return;
    const Entry entry = it->second;
    live_.erase(it);
    Release(entry);
  }

 private:
  struct Entry {
    TTimerSink* sink;
    classlib::TTimer* window;
  };
  static void Release(const Entry& entry) {
    classlib::Free(entry.window);
    classlib::Free(entry.sink);
  }
  std::map<TsgTimer*, Entry> live_;
};

class TClassLibraryForms : public IsgFormBridge {
 public:
  virtual ~TClassLibraryForms() = default;
  bool IsForm(classlib::TComponent* component) override {
    return dynamic_cast<classlib::TCustomForm*>(component) != nullptr;
  }
  void SetModalResult(classlib::TComponent* form, int32_t result) override {
    static_cast<classlib::TCustomForm*>(form)->SetModalResult(result);
  }
  void CloseForm(classlib::TComponent* form) override {
    static_cast<classlib::TCustomForm*>(form)->Close();
  }
};

// Notes which item of the shown menu was clicked.
class TMenuChoice : public TObject {
 public:
  void Clicked(TObject* sender) {
    auto it = items.find(static_cast<classlib::TMenuItem*>(sender));
    if (it != items.end()) chosen = it->second;
  }
  void AddItems(classlib::TMenuItem* parent, const std::vector<TsgMenuItem>& list) {
    for (const TsgMenuItem& item : list) {
      auto* mi = classlib::New<classlib::TMenuItem>(nullptr);
      mi->SetCaption(item.Caption);
      mi->SetHint(item.Hint);
      mi->SetChecked(item.Checked);
      mi->SetEnabled(item.Enabled);
      mi->SetRadioItem(item.RadioItem);
      mi->SetTag(item.Tag);
      parent->Add(mi);
      if (item.Items.empty()) {
        mi->OnClick = classlib::EventOf<&TMenuChoice::Clicked>(this);
        items[mi] = &item;
      } else {
        AddItems(mi, item.Items);
      }
    }
  }
  std::map<classlib::TMenuItem*, const TsgMenuItem*> items;
  const TsgMenuItem* chosen = nullptr;
};

const TsgMenuItem* PopupClassLibraryMenu(const TsgMenu& menu, int x, int y) {
  auto* popup = classlib::New<classlib::TPopupMenu>(nullptr);
  auto* choice = classlib::New<TMenuChoice>();
  const TsgMenuItem* chosen = nullptr;
  {
    classlib::TScopeExit cleanup([&] {
      classlib::Free(popup);
      classlib::Free(choice);
    });
    choice->AddItems(popup->Items(), menu.Items);
    popup->Popup(x, y);
    chosen = choice->chosen;
  }
  return chosen;
}

// The memo's text through the class library's clipboard (CF_UNICODETEXT).
class TClassLibraryClipboard : public IsgClipboard {
 public:
  virtual ~TClassLibraryClipboard() = default;
  std::u16string GetText() override { return classlib::Clipboard()->AsText(); }
  void SetText(const std::u16string& text) override { classlib::Clipboard()->SetAsText(text); }
};

// The combo boxes' drop-downs are the scene's popups.
class TScenePopups : public IsgDropDowns {
 public:
  virtual ~TScenePopups() = default;
  scene::TsgControl* Create(classlib::TComponent* owner, scene::TsgVisualObject* target) override {
    auto* popup = classlib::New<scene::TsgPopup>(owner);
    popup->SetPlacementTarget(target);
    popup->SetStaysOpen(false);
    return popup;
  }
  bool IsOpen(scene::TsgControl* dropDown) override {
    auto* popup = dynamic_cast<scene::TsgPopup*>(dropDown);
    return popup && popup->IsOpen();
  }
  void Open(scene::TsgControl* dropDown, scene::TsgPlacement placement) override {
    auto* popup = dynamic_cast<scene::TsgPopup*>(dropDown);
    if (!popup || popup->IsOpen()) return;
    popup->SetPlacement(placement);
    popup->Popup();
  }
  void Close(scene::TsgControl* dropDown) override {
    auto* popup = dynamic_cast<scene::TsgPopup*>(dropDown);
    if (popup && popup->IsOpen()) popup->ClosePopup();
  }
  void SetOnClose(scene::TsgControl* dropDown, classlib::TNotifyEvent onClose) override {
    if (auto* popup = dynamic_cast<scene::TsgPopup*>(dropDown)) popup->OnClosePopup = onClose;
  }
};

// The picture controls' dialogs are the class library's common dialogs
// (through its one dialog entry); the brush dialog's entry is left empty.
bool ClassLibraryColorDialog(uint32_t& color) {
  auto* dialog = classlib::New<classlib::TColorDialog>(nullptr);
  bool ok = false;
  {
    classlib::TScopeExit cleanup([&] { classlib::Free(dialog); });
    dialog->Color = static_cast<classlib::TColor>(color & 0x00FFFFFFu);
    ok = dialog->Execute();
    if (ok) color = static_cast<uint32_t>(classlib::ColorToRGB(dialog->Color));
  }
  return ok;
}

bool ClassLibraryOpenDialog(const std::u16string& filter, std::u16string& fileName) {
  auto* dialog = classlib::New<classlib::TOpenDialog>(nullptr);
  bool ok = false;
  {
    classlib::TScopeExit cleanup([&] { classlib::Free(dialog); });
    // The dialog takes description and pattern pairs; a bare pattern list
    // (as the image filter reports its types) describes itself.
    dialog->Filter = filter.find(u'|') == std::u16string::npos ? filter + u"|" + filter : filter;
    dialog->Options.Include(classlib::ofFileMustExist);
    ok = dialog->Execute();
    if (ok) fileName = dialog->FileName;
  }
  return ok;
}

// A custom action's image from its action list's image list.
scene::TsgBitmap* ClassLibraryActionImage(classlib::TComponent* action, float& imageSize) {
  auto* custom = dynamic_cast<classlib::TCustomAction*>(action);
  if (!custom || !custom->ActionList()) return nullptr;
  classlib::TCustomImageList* images = custom->ActionList()->Images();
  const int index = custom->ImageIndex();
  if (!images || index < 0 || index >= sgImageListCount(images)) return nullptr;
  imageSize = static_cast<float>(images->Width());
  return sgImageListItem(images, index);
}

// An object library: linked into a program, this start-up always comes
// along.
struct Startup {
  Startup() {
    static TWindowTimers timers;
    static TClassLibraryForms forms;
    static TClassLibraryClipboard clipboard;
    static TScenePopups popups;
    SetClipboard(&clipboard);
    SetDropDowns(&popups);
    SetTimerSource(&timers);
    SetFormBridge(&forms);
    SetMenuPopupEntry(&PopupClassLibraryMenu);
    SetColorDialogEntry(&ClassLibraryColorDialog);
    SetOpenDialogEntry(&ClassLibraryOpenDialog);
    SetActionImageEntry(&ClassLibraryActionImage);
    // Through TsgBrushDialog and its designer form, which the program
    // carries as the resource TSGBRUSHDESIGN.
    InstallBrushDialog();
    SetBrushDesignerEntry(&RunBrushDesign);
    RegisterSceneControlClasses();
    // Last in "Layout", after the portable layouts.
    scene::RegisterSceneClasses("Layout", {TsgNonSGLayout::StaticClass()});
    // The editor forms carry their file dialogs.
    classlib::RegisterClasses(
        {classlib::TOpenDialog::StaticClass(), classlib::TSaveDialog::StaticClass()});
  }
} startup;

}  // namespace
}  // namespace kelm::scenectrls
