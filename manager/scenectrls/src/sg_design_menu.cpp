// The in-scene designer's menu, its commands and the tab-order editor.
#include "scenectrls/sg_design_menu.h"

#include <algorithm>

#include "classlib/streams.h"
#include "classlib/sysutils.h"
#include "scene/sg_classes.h"
#include "scene/sg_control.h"
#include "scene/sg_style.h"
#include "scenectrls/sg_buttons.h"
#include "scenectrls/sg_dialogs.h"
#include "scenectrls/sg_list_box.h"
#include "scenectrls/sg_panels.h"

namespace kelm::scenectrls {

using classlib::TComponent;
using scene::TsgControl;
using scene::TsgObject;
using scene::TsgVisualObject;

namespace {

std::string g_objectBuffer;

constexpr int32_t kRegisteredClassTag = 255;

// A caption without its "&" marks ("&&" stays one "&").
std::u16string WithoutHotkey(const std::u16string& caption) {
  std::u16string out;
  for (size_t i = 0; i < caption.size(); ++i) {
    if (caption[i] == u'&') {
      if (i + 1 < caption.size() && caption[i + 1] == u'&') out += u'&';
      ++i;
      if (i >= caption.size()) break;
      if (caption[i] == u'&') continue;
    }
    out += caption[i];
  }
  return out;
}

std::string WithoutTsg(const std::string& className) {
  return className.compare(0, 3, "Tsg") == 0 ? className.substr(3) : className;
}

TsgMenuItem Item(const char16_t* caption) {
  TsgMenuItem item;
  item.Caption = caption;
  return item;
}

// The item without its handler, handed to the command as its sender.
TsgMenuItem SenderOf(const TsgMenuItem& item) {
  TsgMenuItem sender = item;
  sender.OnClick = nullptr;
  sender.Items.clear();
  return sender;
}

// A tree read in text form, or none.
TComponent* LoadText(TComponent* owner, classlib::TStream& stream) {
  return scene::LoadObjectFromTextStream(owner, stream);
}

// The style object leaves its control for the book's root: stored from now
// on (so the book writes it), unlocked (so it can be edited there) and
// owned by the root, as the book's own objects are.
void MoveIntoBook(TsgVisualObject* style, TsgObject* root, const std::string& name) {
  if (TComponent* owner = style->Owner()) owner->RemoveComponent(style);
  root->InsertComponent(style);
  style->SetAlign(scene::vaNone);
  style->SetParent(root);
  style->SetResourceName(name);
  style->SetStored(true);
  std::vector<TsgObject*> tree;
  style->CollectTree(tree);
  for (TsgObject* obj : tree)
    if (TsgVisualObject* v = obj->Visual()) v->SetLocked(false);
}

// Every object of a pasted tree gets a name from the designer; a control's
// applied look is its own, so nothing below a styled object is named.
void NameTree(TsgObject* obj) {
  obj->SetName(scene::DesignerHook->UniqueName(obj->ClassName()));
  if (auto* c = dynamic_cast<TsgControl*>(obj); c && c->StyleObject()) return;
  for (int i = 0; i < obj->GetChildrenCount(); ++i) NameTree(obj->GetChild(i));
}

// The book holds an object of that name (an empty name names nothing).
bool Holds(TsgObject* root, const std::string& name) { return root->FindResource(name); }

// The style name Edit Default Style files a control's style under.
std::string DefaultStyleName(TsgControl* c) {
  if (!c->Resource().empty()) return c->Resource();
  const std::string style = c->ClassName() + "Style";
  return style.size() > 3 ? style.substr(3) : std::string();
}

}  // namespace

const std::string& DesignObjectBuffer() { return g_objectBuffer; }
void SetDesignObjectBuffer(const std::string& text) { g_objectBuffer = text; }

// ---- the menu
const TsgMenu& TsgSceneDesigner::BuildMenu() {
  menu_ = TsgMenu{};
  std::vector<TsgMenuItem>& items = menu_.Items;
  auto command = [this](TsgMenuItem item, void (TsgSceneDesigner::*run)()) {
    item.OnClick = [this, run] { (this->*run)(); };
    return item;
  };
  auto senderCommand = [this](TsgMenuItem item, void (TsgSceneDesigner::*run)(const TsgMenuItem&)) {
    const TsgMenuItem sender = SenderOf(item);
    item.OnClick = [this, run, sender] { (this->*run)(sender); };
    return item;
  };
  TsgVisualObject* selected = Scene()->GetSelected();

  // 1. The selection's own item classes.
  if (selected) {
    const std::string classes = selected->GetDesignItemClasses();
    size_t start = 0;
    while (start <= classes.size()) {
      size_t end = classes.find(';', start);
      if (end == std::string::npos) end = classes.size();
      const std::string name = WithoutTsg(classes.substr(start, end - start));
      start = end + 1;
      if (name.empty()) continue;
      TsgMenuItem item = Item(u"");
      item.Caption = u"Add " + classlib::Utf8ToWide(name);
      item.Hint = u"Tsg" + classlib::Utf8ToWide(name);
      items.push_back(senderCommand(item, &TsgSceneDesigner::AddDesignItem));
    }
  }

  // 2. Every registered class by category: categories in the list's order
  // (sorted by name), classes by name within each.
  TsgMenuItem add = Item(u"Add object");
  std::vector<std::string> categories;
  for (const scene::TsgClassCategory& entry : scene::SceneClassCategories())
    if (std::find(categories.begin(), categories.end(), entry.Category) == categories.end())
      categories.push_back(entry.Category);
  for (const std::string& category : categories) {
    std::vector<std::string> names;
    for (const scene::TsgClassCategory& entry : scene::SceneClassCategories())
      if (entry.Category == category) names.push_back(WithoutTsg(entry.Class->ClassName()));
    std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
      return classlib::CompareText(a, b) < 0;
    });
    TsgMenuItem sub = Item(u"");
    sub.Caption = classlib::Utf8ToWide(category);
    for (const std::string& name : names) {
      TsgMenuItem item = Item(u"");
      item.Caption = classlib::Utf8ToWide(name);
      item.Tag = kRegisteredClassTag;
      sub.Items.push_back(senderCommand(item, &TsgSceneDesigner::AddRegisteredObject));
    }
    add.Items.push_back(std::move(sub));
  }
  items.push_back(std::move(add));

  // 3, 4.
  items.push_back(command(Item(u"Delete object"), &TsgSceneDesigner::DeleteSelected));
  items.push_back(command(Item(u"Load From File..."), &TsgSceneDesigner::LoadObjectFromFile));

  // 5. What the selection offers.
  if (selected) {
    TsgMenuItem hide = Item(u"Hide in Design-time");
    hide.Checked = selected->DesignHide();
    hide.AutoCheck = true;
    items.push_back(command(hide, &TsgSceneDesigner::ToggleDesignHide));
    if (auto* c = dynamic_cast<TsgControl*>(selected); c && c->StyleObject()) {
      items.push_back(command(Item(u"Edit Default Style..."), &TsgSceneDesigner::EditDefaultStyle));
      items.push_back(command(Item(u"Edit Custom Style..."), &TsgSceneDesigner::EditCustomStyle));
    }
    if (selected->CanFocused)
      items.push_back(command(Item(u"Tab Order..."), &TsgSceneDesigner::EditTabOrder));
  }

  // 6, 7.
  TsgMenuItem order = Item(u"Order");
  order.Items.push_back(senderCommand(Item(u"Bring to front"), &TsgSceneDesigner::ChangeOrder));
  order.Items.push_back(senderCommand(Item(u"Send to back"), &TsgSceneDesigner::ChangeOrder));
  items.push_back(std::move(order));
  TsgMenuItem edit = Item(u"Edit");
  edit.Items.push_back(command(Item(u"Copy to clipboard"), &TsgSceneDesigner::CopyObject));
  edit.Items.push_back(command(Item(u"Paste from clipboard"), &TsgSceneDesigner::PasteObject));
  items.push_back(std::move(edit));

  // 8. The snap settings.
  const TsgSnapSettings snap = host_.Snap();
  TsgMenuItem grid = Item(u"Grid");
  struct SnapRow {
    const char16_t* caption;
    int32_t tag;
    bool checked, radio;
  };
  const SnapRow rows[] = {
      {u"Show snap grid", 1, snap.ShowSnapGrid, false},
      {u"Snap to grid", 2, snap.SnapToGrid, true},
      {u"Snap to lines", 3, snap.SnapToLines, true},
      {u"Snap disabled", 4, !snap.SnapToGrid && !snap.SnapToLines, true},
  };
  for (const SnapRow& row : rows) {
    TsgMenuItem item = Item(row.caption);
    item.Tag = row.tag;
    item.Checked = row.checked;
    item.RadioItem = row.radio;
    item.AutoCheck = true;
    grid.Items.push_back(senderCommand(item, &TsgSceneDesigner::ChangeSnapMode));
  }
  items.push_back(std::move(grid));
  return menu_;
}

// ---- inserting
void TsgSceneDesigner::AddDesignItem(const TsgMenuItem& sender) {
  if (!Scene()->GetSelected()) return;
  Scene()->InsertObject(classlib::WideToUtf8(sender.Hint));
}

void TsgSceneDesigner::AddRegisteredObject(const TsgMenuItem& sender) {
  Scene()->InsertObject("Tsg" + classlib::WideToUtf8(WithoutHotkey(sender.Caption)));
}

TsgObject* TsgSceneDesigner::InsertLoaded(TComponent* loaded) {
  auto* obj = dynamic_cast<TsgObject*>(loaded);
  TsgObject* parent = Scene()->GetSelected();
  if (!parent) parent = Scene()->GetRoot();
  if (!obj || !parent) {
    classlib::Free(loaded);
    return nullptr;
  }
  obj->SetParent(parent);
  return obj;
}

void TsgSceneDesigner::LoadObjectFromFile() {
  std::u16string fileName;
  // The dialog's entry frees its dialog on every path.
  if (!ExecuteOpenDialog(kSceneFileFilter, fileName)) return;
  TComponent* loaded = nullptr;
  {
    // Closed when the block ends, whatever the reader made of it.
    classlib::TFileStream file(fileName, classlib::fmOpenRead | classlib::fmShareDenyWrite);
    loaded = LoadText(Scene()->GetOwner(), file);
  }
  // The reader left every name empty: the designer names the new root.
  if (TsgObject* root = InsertLoaded(loaded); root && scene::DesignerHook)
    root->SetName(scene::DesignerHook->UniqueName(root->ClassName()));
}

// ---- the selection
void TsgSceneDesigner::DeleteSelected() {
  TsgVisualObject* selected = Scene()->GetSelected();
  if (!selected || selected == Scene()->GetRoot()) return;
  host_.DeleteSelected();
}

void TsgSceneDesigner::ToggleDesignHide() {
  TsgVisualObject* selected = Scene()->GetSelected();
  if (!selected || selected == Scene()->GetRoot()) return;
  host_.ToggleDesignHide();
}

void TsgSceneDesigner::ChangeOrder(const TsgMenuItem& sender) {
  TsgVisualObject* selected = Scene()->GetSelected();
  if (!selected) return;
  const std::u16string caption = WithoutHotkey(sender.Caption);
  if (caption == u"Bring to front")
    selected->BringToFront();
  else if (caption == u"Send to back")
    selected->SendToBack();
}

void TsgSceneDesigner::EditTabOrder() {
  TsgVisualObject* selected = Scene()->GetSelected();
  if (!selected || !selected->CanFocused || !selected->VisualParent()) return;
  host_.EditTabOrder(selected);
}

// ---- the object buffer
void TsgSceneDesigner::CopyObject() {
  TsgVisualObject* selected = Scene()->GetSelected();
  if (!selected) return;
  classlib::TMemoryStream text;
  scene::SaveObjectToTextStream(selected, text);
  const std::vector<uint8_t> bytes = text.Bytes();
  g_objectBuffer.assign(bytes.begin(), bytes.end());
}

void TsgSceneDesigner::PasteObject() {
  if (g_objectBuffer.empty()) return;
  classlib::TMemoryStream text;
  text.Write(g_objectBuffer.data(), static_cast<int64_t>(g_objectBuffer.size()));
  text.SetPosition(0);
  TsgObject* root = InsertLoaded(LoadText(Scene()->GetOwner(), text));
  if (!root || !scene::DesignerHook) return;
  NameTree(root);
  scene::DesignerHook->ObjectInserted(root);
}

// ---- the grid
void TsgSceneDesigner::ChangeSnapMode(const TsgMenuItem& sender) {
  const bool checked = CheckedAfterClick(sender);
  TsgSnapSettings snap = host_.Snap();
  switch (sender.Tag) {
    case 1:
      snap.ShowSnapGrid = checked;
      break;
    case 2:
      snap.SnapToGrid = checked;
      snap.SnapToLines = !checked;
      break;
    case 3:
      snap.SnapToLines = checked;
      snap.SnapToGrid = !checked;
      break;
    case 4:
      snap.SnapToGrid = false;
      snap.SnapToLines = false;
      break;
    default:
      return;
  }
  host_.SetSnap(snap);
  host_.RepaintScene();
}

// ---- styles
void TsgSceneDesigner::EditDefaultStyle() { EditStyle(false); }
void TsgSceneDesigner::EditCustomStyle() { EditStyle(true); }

void TsgSceneDesigner::EditStyle(bool custom) {
  auto* control = dynamic_cast<TsgControl*>(Scene()->GetSelected());
  if (!control || !control->Scene()) return;
  scene::IsgScene* sc = control->Scene();
  scene::TsgResources* book = sc->GetStyle();
  if (!book) {
    book = classlib::New<scene::TsgResources>(sc->GetOwner());
    book->SetRoot(classlib::New<scene::TsgBackground>(nullptr));
    sc->SetStyle(book);
  }
  scene::IsgDesignerHook* hook = scene::DesignerHook;
  if (custom && hook && control->Resource().empty())
    control->SetResource(hook->UniqueName(control->Name() + "Style"));
  if (!book->Root()) book->SetRoot(classlib::New<scene::TsgBackground>(nullptr));
  TsgObject* root = book->Root();
  const std::string styleName = custom ? control->Resource() : DefaultStyleName(control);
  if (!Holds(root, styleName)) {
    if (!custom)
      FileStyles(control, root, styleName, false);
    else if (hook)
      FileStyles(control, root, hook->UniqueName(control->Name() + "Style"), true);
    else
      FileStyles(control, root, control->Name(), true);
  }
  if (hook) hook->EditStyle(book, custom ? control->Resource() : styleName);
}

void TsgSceneDesigner::FileStyles(TsgControl* control, TsgObject* root, const std::string& name,
                                  bool custom) {
  // Filed under no name, a style could never be found again.
  if (name.empty()) return;
  TsgVisualObject* style = control->TakeStyleObject();
  if (!style) return;
  MoveIntoBook(style, root, name);
  // The styles of the controls inside go too, each under its own name.
  std::vector<TsgObject*> inner;
  style->CollectControls(inner);
  for (TsgObject* obj : inner) {
    auto* c = static_cast<TsgControl*>(obj);
    // A name the book holds is never filed twice: lookups would find only
    // the first (an unnamed inner control of a custom style would take
    // the outer style's own name).
    if (c == style || (custom && Holds(root, c->Resource()))) continue;
    std::string innerName = DefaultStyleName(c);
    if (custom)
      innerName = scene::DesignerHook ? scene::DesignerHook->UniqueName(control->Name() + c->Name())
                                      : control->Name() + c->Name();
    if (Holds(root, innerName)) continue;
    TsgVisualObject* innerStyle = c->TakeStyleObject();
    if (!innerStyle) continue;
    MoveIntoBook(innerStyle, root, innerName);
    if (custom) c->SetResource(innerName);
  }
  // The control restyles from the book's copy.
  if (custom)
    control->SetResource(name);
  else
    control->ApplyResource();
}

// ---- the tab-order editor
TsgTabOrderEditor::TsgTabOrderEditor(TComponent* owner, TsgVisualObject* selected, float formWidth)
    : parent_(selected->VisualParent()) {
  window_ = classlib::New<TsgHudWindow>(owner);
  window_->SetShowSizeGrip(false);
  window_->SetText(u"TabOrder Editor");
  auto button = [&](const char16_t* text, float y) {
    auto* b = classlib::New<TsgHudButton>(owner);
    b->SetBounds(formWidth - 70, y, 50, 26);
    b->SetText(text);
    window_->AddObject(b);
    return b;
  };
  up_ = button(u"Up", 50);
  up_->OnClick = classlib::EventOf<&TsgTabOrderEditor::UpClick>(this);
  down_ = button(u"Down", 90);
  down_->OnClick = classlib::EventOf<&TsgTabOrderEditor::DownClick>(this);
  list_ = classlib::New<TsgHudListBox>(owner);
  list_->SetAlign(scene::vaClient);
  list_->Padding()->SetRect({26, 45, 86, 33});
  list_->HideSelectionUnfocused = false;
  list_->SetItemHeight(20);
  window_->AddObject(list_);
  Fill(selected);
}

void TsgTabOrderEditor::Fill(const TsgVisualObject* entry) {
  list_->BeginUpdate();
  list_->Clear();
  entries_.clear();
  int index = -1;
  // A styled parent's look sits in its tab list like any visual child; it
  // is no tab stop, so it is not listed.
  auto* styled = dynamic_cast<TsgControl*>(parent_);
  const TsgVisualObject* look = styled ? styled->StyleObject() : nullptr;
  if (parent_)
    for (TsgVisualObject* e : parent_->TabList()) {
      if (e == look) continue;
      auto* item = classlib::New<TsgListBoxItem>(list_->Owner());
      item->SetText(classlib::Utf8ToWide(e->Name().empty() ? e->ClassName() : e->Name()));
      list_->AddObject(item);
      if (e == entry) index = static_cast<int>(entries_.size());
      entries_.push_back(e);
    }
  list_->EndUpdate();
  list_->SetItemIndex(index);
}

void TsgTabOrderEditor::Move(int step) {
  const int index = list_->ItemIndex();
  if (index < 0 || index >= static_cast<int>(entries_.size())) return;
  const int to = index + step;
  if (!parent_ || to < 0 || to >= static_cast<int>(entries_.size())) return;
  // Onto the neighbour's place in the tab list: one place when every entry
  // is listed.
  TsgVisualObject* entry = entries_[static_cast<size_t>(index)];
  const int order = parent_->TabIndexOf(entries_[static_cast<size_t>(to)]);
  if (auto* c = dynamic_cast<TsgControl*>(entry))
    c->SetTabOrder(order);
  else
    parent_->MoveTabEntry(entry, order);
  Fill(entry);
}

void TsgTabOrderEditor::UpClick(TObject* sender) {
  (void)sender;
  Move(-1);
}

void TsgTabOrderEditor::DownClick(TObject* sender) {
  (void)sender;
  Move(+1);
}

}  // namespace kelm::scenectrls
