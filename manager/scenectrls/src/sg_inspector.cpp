// The object inspector: rows of published properties, the three in-place
// editors and the writing back of an edit.
#include "scenectrls/sg_inspector.h"

#include <algorithm>

#include "classlib/classdef.h"
#include "classlib/codepage.h"
#include "classlib/sysutils.h"
#include "classlib/variant.h"
#include "scene/sg_brush.h"
#include "scene/sg_path.h"
#include "scenectrls/sg_brush_design.h"
#include "scenectrls/sg_dialogs.h"
#include "sg_key_codes.h"
#include "classlib/scope_guards.h"

namespace kelm::scenectrls {

using namespace keys;

using classlib::TComponent;
using classlib::TObject;
using classlib::TPropInfo;
using classlib::TTypeKind;

namespace {

const char* const kEditorStyle = "inspectorEditor";

// Holds the one value editor registered through SetValueEditorEntry. It is a function-local
// static, so it exists from first use. It stays empty until something is registered.
TsgValueEditorEntry& ValueEditorEntry() {
  static TsgValueEditorEntry entry;
  return entry;
}

// The value objects the "Edit..." button opens an editor for.
bool HasValueEditor(TObject* value) {
  return dynamic_cast<scene::TsgGradient*>(value) || dynamic_cast<scene::TsgBrush*>(value) ||
         dynamic_cast<scene::TsgBitmap*>(value) || dynamic_cast<scene::TsgPathData*>(value) ||
         dynamic_cast<scene::TsgFont*>(value);
}

}  // namespace

// Swaps in the new entry and returns the one it replaces, so a caller can put the previous editor
// back later. Passing an empty entry leaves no registered editor.
TsgValueEditorEntry SetValueEditorEntry(TsgValueEditorEntry entry) {
  TsgValueEditorEntry old = std::move(ValueEditorEntry());
  ValueEditorEntry() = std::move(entry);
  return old;
}

// Brushes and gradients open this library's own dialogs. Any other non-null object goes to the
// registered entry, if one is set. So bitmaps, path data and fonts, which HasValueEditor also
// accepts, depend on that entry. The result is the chosen editor's answer, or false when no editor
// applies.
bool EditValueObject(TObject* value) {
  if (auto* brush = dynamic_cast<scene::TsgBrush*>(value))
    return ExecuteBrushDialog(*brush, sgDesignerBrushStyles);
  if (auto* gradient = dynamic_cast<scene::TsgGradient*>(value)) return EditGradient(*gradient);
  if (value && ValueEditorEntry()) return ValueEditorEntry()(value);
  return false;
}

CL_CLASS(TsgInspector) {
  c.Object("SelectedObject", &TsgInspector::SelectedObject, &TsgInspector::SetSelectedObject);
  c.Bool("ShowProperties", &TsgInspector::ShowProperties, &TsgInspector::SetShowProperties)
      .Default(true);
  c.Bool("ShowEvents", &TsgInspector::ShowEvents, &TsgInspector::SetShowEvents).Default(false);
  c.Object("DisabledProperties", &TsgInspector::DisabledProperties,
           &TsgInspector::SetDisabledProperties);
  c.Event("OnChangeProperty", &TsgInspector::OnChangeProperty, &TsgInspector::OnChangeProperty);
}

// The three editors are built once and reused for every row. Each one is hidden and parked at
// kParkedX until ShowEditor moves it over the selected row.
TsgInspector::TsgInspector(TComponent* AOwner)
    : TsgTreeView(AOwner), disabledProperties_(classlib::New<classlib::TStringList>()) {
  SetResource("treeviewstyle");
  HideSelectionUnfocused = false;
  auto prepare = [this](scene::TsgControl* editor) {
    editor->SetResource(kEditorStyle);
    editor->DisableFocusEffect = true;
    // Kept on the inspector itself, not in the scrolled content.
    editor->SetTagText(u"self");
    // The "self" tag is set before AddObject, because the tag is what the add looks at to decide
    // where the child goes.
    AddObject(editor);
    editor->SetStored(false);
    editor->SetVisible(false);
    editor->Position()->SetX(kParkedX);
  };
  textEditor_ = classlib::New<TsgTextBox>(this);
  prepare(textEditor_);
  textEditor_->Padding()->SetRect({0, 0, 0, 0});
  // Both the final change and the tracking change go to EditorChanged, so typed text is written
  // while typing. CommitText turns down text that does not yet convert.
  textEditor_->OnChange = classlib::EventOf<&TsgInspector::EditorChanged>(this);
  textEditor_->OnChangeTracking = classlib::EventOf<&TsgInspector::EditorChanged>(this);
  popupEditor_ = classlib::New<TsgPopupBox>(this);
  prepare(popupEditor_);
  popupEditor_->SetTextAlign(scene::sgTextAlignNear);
  popupEditor_->OnChange = classlib::EventOf<&TsgInspector::EditorChanged>(this);
  buttonEditor_ = classlib::New<TsgButton>(this);
  prepare(buttonEditor_);
  buttonEditor_->SetTextProp(u"Edit...");
  // A click takes the same route as an edit. EditorChanged tells the editors apart by sender and
  // opens EditValueObject for the button.
  buttonEditor_->OnClick = classlib::EventOf<&TsgInspector::EditorChanged>(this);
}

TsgInspector::~TsgInspector() = default;

// The free notification on the selected object is dropped before the disabled-property list is
// freed and the base teardown runs. After this point no notification can reach a half-destroyed
// inspector through selectedObject_.
void TsgInspector::BeforeDestruction() {
  Watch(selectedObject_, false);
  selectedObject_ = nullptr;
  classlib::Free(disabledProperties_);
  disabledProperties_ = nullptr;
  inherited::BeforeDestruction();
}

// ---- setters
void TsgInspector::Watch(TComponent* component, bool on) {
  // Any component, not only scene objects: a freed one must never stay
  // inspected.
  if (!component) return;
  if (on)
    component->FreeNotification(this);
  else
    component->RemoveFreeNotification(this);
}

// Any pending text or popup edit is written into the old object before the selection moves. Then
// the watch moves to the new object, the rows are rebuilt for it, and an editor is shown for
// whatever row is selected.
void TsgInspector::SetSelectedObject(TComponent* v) {
  if (v == selectedObject_) return;
  CommitOpenEditor();
  Watch(selectedObject_, false);
  selectedObject_ = v;
  Watch(selectedObject_, true);
  Rebuild();
  ShowEditor();
}

void TsgInspector::SetShowProperties(bool v) {
  if (v == showProperties_) return;
  showProperties_ = v;
  Rebuild();
}

void TsgInspector::SetShowEvents(bool v) {
  if (v == showEvents_) return;
  showEvents_ = v;
  Rebuild();
}

// Copies the strings into the inspector's own list and keeps no pointer to v. The new list takes
// effect at the next Rebuild.
void TsgInspector::SetDisabledProperties(classlib::TStrings* v) { disabledProperties_->Assign(v); }

void TsgInspector::Notification(TComponent* component, classlib::TOperation operation) {
  inherited::Notification(component, operation);
  if (operation != classlib::TOperation::opRemove) return;
  // Labels in covered_ are nulled, not erased, so ShowEditor will not try to make a freed label
  // visible again.
  for (auto& [editor, label] : covered_)
    if (label == component) label = nullptr;
  // A row's label goes with its row.
  for (auto row = rows_.begin(); row != rows_.end();)
    row = row->second.Label == component ? rows_.erase(row) : std::next(row);
  if (component != selectedObject_) return;
  // The object is going: nothing may be written into it any more.
  selectedObject_ = nullptr;
  HideEditors();
  // While the inspector itself is being destroyed there is no tree left worth rebuilding.
  if (!IsDestroying()) Rebuild();
}

// ---- rows
const TsgInspector::Row* TsgInspector::RowOf(TsgTreeViewItem* item) const {
  auto it = rows_.find(item);
  return it == rows_.end() ? nullptr : &it->second;
}

// Walks a dotted path of property names one level at a time, matching case-insensitively. For
// "Font.Size": "Font" is looked for among the content's items, then "Size" among that row's child
// items. That row is returned. A segment with no matching row ends the walk with null.
TsgTreeViewItem* TsgInspector::FindRow(const std::string& path) const {
  scene::TsgObject* parent = Content();
  TsgTreeViewItem* found = nullptr;
  size_t from = 0;
  while (parent && from <= path.size()) {
    const size_t dot = path.find('.', from);
    const std::string name = path.substr(from, dot == std::string::npos ? dot : dot - from);
    found = nullptr;
    for (int i = 0; i < parent->GetChildrenCount() && !found; ++i)
      if (auto* item = dynamic_cast<TsgTreeViewItem*>(parent->GetChild(i)))
        if (const Row* row = RowOf(item); row && classlib::CompareText(row->Property, name) == 0)
          found = item;
    if (!found || dot == std::string::npos) return found;
    parent = found;
    from = dot + 1;
  }
  return nullptr;
}

void TsgInspector::Rebuild() {
  // While the update guard holds, UpdateCount is above zero, so EditorChanged and PlaceLabels stay
  // idle as the tree is torn down.
  classlib::TUpdateGuard update(this);
  // covered_ is emptied before Clear frees the labels, so nothing later touches a freed label
  // through it.
  covered_.clear();
  HideEditors();
  rows_.clear();
  Clear();
  if (selectedObject_) {
    std::vector<TObject*> path;
    AddProperties(selectedObject_, this, path);
  }
}

// The item's text and tag are both the property name, and the label child carries the value text.
// The Row remembers the owning object, which for nested rows is the sub-object rather than the
// selected object.
TsgTreeViewItem* TsgInspector::AddRow(scene::TsgObject* parent, TObject* object,
                                      const TPropInfo* prop, const std::u16string& value) {
  auto* item = classlib::New<TsgTreeViewItem>(nullptr);
  item->SetTextProp(classlib::AsciiToWide(prop->Name));
  item->SetTagText(classlib::AsciiToWide(prop->Name));
  item->SetLocked(true);
  parent->AddObject(item);
  item->SetStored(false);
  auto* label = classlib::New<TsgLabel>(nullptr);
  label->SetResource(kEditorStyle);
  label->SetTextAlign(scene::sgTextAlignNear);
  label->SetWordWrap(false);
  label->SetHitTest(false);
  label->SetLocked(true);
  label->SetTextProp(value);
  item->AddObject(label);
  label->SetStored(false);
  // Lets Notification drop the row when the label is freed.
  label->FreeNotification(this);
  rows_[item] = Row{object, prop->Name, label};
  return item;
}

// path holds the chain of objects being listed from the selected object down to the current one.
void TsgInspector::AddProperties(TObject* object, scene::TsgObject* parent,
                                 std::vector<TObject*>& path) {
  path.push_back(object);
  std::vector<const TPropInfo*> props = object->ClassType()->Properties();
  // Rows are alphabetical, ignoring case. stable_sort keeps declaration order among names that
  // differ only in case.
  std::stable_sort(props.begin(), props.end(), [](const TPropInfo* a, const TPropInfo* b) {
    return classlib::CompareText(a->Name, b->Name) < 0;
  });
  for (const TPropInfo* prop : props) {
    // Disabled and read-only properties get no row.
    if (disabledProperties_->IndexOf(prop->Name) >= 0 || !prop->Writable()) continue;
    const TTypeKind kind = prop->Kind();
    // Events appear only for the selected object itself and only when ShowEvents is on. Every
    // other kind, at any depth, follows ShowProperties.
    if (kind == TTypeKind::Method ? !showEvents_ || object != selectedObject_ : !showProperties_)
      continue;
    switch (kind) {
      case TTypeKind::Integer:
      case TTypeKind::Int64:
        AddRow(parent, object, prop, classlib::IntToStr(prop->GetOrd(object)));
        break;
      case TTypeKind::Enumeration:
        AddRow(parent, object, prop,
               classlib::AsciiToWide(prop->PropType->GetEnumName(prop->GetOrd(object))));
        break;
      case TTypeKind::Float:
        AddRow(parent, object, prop, classlib::FloatToStr(prop->GetFloat(object)));
        break;
      case TTypeKind::String:
      case TTypeKind::WString:
        AddRow(parent, object, prop, classlib::GetStrProp(object, prop->Name));
        break;
      case TTypeKind::Class: {
        TObject* value = prop->GetObj ? prop->GetObj(object) : nullptr;
        // A scene object is shown by its name, or by its resource name when it has none, and it is
        // not expanded.
        if (auto* sceneObject = dynamic_cast<scene::TsgObject*>(value)) {
          const std::string& name =
              !sceneObject->Name().empty() ? sceneObject->Name() : sceneObject->ResourceName();
          AddRow(parent, object, prop, classlib::AnsiToWide(name));
        } else if (value) {
          TsgTreeViewItem* row =
              AddRow(parent, object, prop, classlib::AsciiToWide(value->ClassType()->ClassName()));
          row->SetIsExpanded(false);
          // An object already on the way down would list itself for ever.
          if (std::find(path.begin(), path.end(), value) == path.end())
            AddProperties(value, row, path);
        } else {
          AddRow(parent, object, prop, {});
        }
        break;
      }
      default:
        AddRow(parent, object, prop, classlib::GetPropText(object, prop));
        break;
    }
  }
  // Only ancestors block recursion. Once popped, the same object may be listed again under a
  // sibling row.
  path.pop_back();
}

// ---- the editors
scene::TsgControl* TsgInspector::CurrentEditor() const {
  for (scene::TsgControl* editor :
       {static_cast<scene::TsgControl*>(textEditor_), static_cast<scene::TsgControl*>(popupEditor_),
        static_cast<scene::TsgControl*>(buttonEditor_)})
    if (editor && editor->Visible()) return editor;
  return nullptr;
}

void TsgInspector::HideEditors() {
  for (scene::TsgControl* editor :
       {static_cast<scene::TsgControl*>(textEditor_), static_cast<scene::TsgControl*>(popupEditor_),
        static_cast<scene::TsgControl*>(buttonEditor_)})
    if (editor) editor->SetVisible(false);
}

// Fills row as an out-parameter. It is null when nothing is selected or the item has no row. The
// property info is looked up again by name on each call.
const TPropInfo* TsgInspector::SelectedProp(const Row*& row) const {
  row = Selected() ? RowOf(Selected()) : nullptr;
  if (!row || !row->Object) return nullptr;
  return classlib::GetPropInfo(row->Object, row->Property);
}

void TsgInspector::ShowEditor() {
  HideEditors();
  const Row* row = nullptr;
  const TPropInfo* prop = SelectedProp(row);
  if (!prop) return;
  // Labels hidden behind the previous editor are shown again before any new one is hidden.
  for (auto& [editor, label] : covered_)
    if (label) label->SetVisible(true);
  covered_.clear();
  TObject* object = row->Object;
  scene::TsgControl* editor = nullptr;
  {
    // While filling_ is set, the change events fired by SetTextProp and SetItemIndex are ignored
    // by EditorChanged. Filling an editor therefore never writes back.
    classlib::TFlagGuard guard(filling_);
    switch (prop->Kind()) {
      case TTypeKind::Integer:
      case TTypeKind::Int64:
        textEditor_->SetTextProp(classlib::IntToStr(prop->GetOrd(object)));
        editor = textEditor_;
        break;
      case TTypeKind::Enumeration: {
        // The list holds every name from MinValue to MaxValue. The selected index is the
        // property's ordinal.
        scene::TsgWideStringList* items = popupEditor_->Items();
        items->Clear();
        for (int64_t v = prop->PropType->MinValue; v <= prop->PropType->MaxValue; ++v)
          items->Add(classlib::AsciiToWide(prop->PropType->GetEnumName(v)));
        popupEditor_->SetItemIndex(static_cast<int32_t>(prop->GetOrd(object)));
        editor = popupEditor_;
        break;
      }
      case TTypeKind::Float:
        textEditor_->SetTextProp(classlib::FloatToStr(prop->GetFloat(object)));
        editor = textEditor_;
        break;
      case TTypeKind::String:
        textEditor_->SetTextProp(classlib::GetStrProp(object, prop->Name));
        textEditor_->SelectAll();
        editor = textEditor_;
        break;
      case TTypeKind::WString:
        textEditor_->SetTextProp(classlib::GetStrProp(object, prop->Name));
        editor = textEditor_;
        break;
      case TTypeKind::Class:
        // Object properties get the button only when the value has an editor. Otherwise no editor
        // is shown and the label stays visible.
        if (HasValueEditor(prop->GetObj ? prop->GetObj(object) : nullptr)) editor = buttonEditor_;
        break;
      case TTypeKind::Method: {
        std::string name;
        // Without a designer hook the box shows an empty handler name.
        if (scene::DesignerHook && prop->GetMethod)
          name = scene::DesignerHook->GetMethodName(prop->GetMethod(object));
        textEditor_->SetTextProp(classlib::AnsiToWide(name));
        textEditor_->SelectAll();
        editor = textEditor_;
        break;
      }
      default:
        textEditor_->SetTextProp(classlib::GetPropText(object, prop));
        editor = textEditor_;
        break;
    }
  }
  // With no editor, covered_ stays empty and the row's label is left showing.
  if (!editor) return;
  editor->SetVisible(true);
  editor->SetLocked(true);
  editor->SetStored(false);
  covered_[editor] = row->Label;
  if (row->Label) row->Label->SetVisible(false);
  PlaceEditor();
  if (editor->Visible()) editor->SetFocus();
}

// x starts halfway across, indented one row height per tree level. Width 300, level 2 and row
// height 20 give x = 190. The editor sits one pixel inside the row, top and bottom, and ends one
// pixel before the viewport's right edge.
void TsgInspector::PlaceEditor() {
  scene::TsgControl* editor = CurrentEditor();
  TsgTreeViewItem* item = Selected();
  if (!editor || !item) return;
  const scene::TsgPoint top = AbsoluteToLocal(item->LocalToAbsolute({0, 0}));
  const float rowHeight = item->Height();
  const float x = Width() / 2 + static_cast<float>(item->Level()) * rowHeight;
  const float y = top.Y + 1;
  float right = Width();
  if (scene::TsgVisualObject* area = ContentLayout())
    right = AbsoluteToLocal(area->LocalToAbsolute({area->Width(), 0})).X;
  const float height = rowHeight - 2;
  editor->SetBounds(x, y, right - 1 - x, height);
  // A row scrolled partly or wholly out of view makes the editor transparent instead of moving it.
  editor->SetOpacity(y < 0 || y + height > Height() ? 0 : 1);
}

// Each label fills the right half of its row. The walk goes down through nested items.
void TsgInspector::PlaceLabels(scene::TsgObject* parent) {
  for (int i = 0; parent && i < parent->GetChildrenCount(); ++i)
    if (auto* item = dynamic_cast<TsgTreeViewItem*>(parent->GetChild(i))) {
      if (const Row* row = RowOf(item); row && row->Label)
        row->Label->SetBounds(item->Width() / 2, 0, item->Width() / 2, item->Height());
      PlaceLabels(item);
    }
}

// The button holds no pending value, so only the text and popup editors are committed.
void TsgInspector::CommitOpenEditor() {
  scene::TsgControl* editor = CurrentEditor();
  if (editor == textEditor_ || editor == popupEditor_) EditorChanged(editor);
}

// For events the text must name a method that the designer hook returns as assigned. Other kinds
// go through SetPropValue from a text variant. The label takes the text only when the write
// succeeded, and false leaves both untouched.
bool TsgInspector::CommitText(const Row& row, const TPropInfo* prop) {
  const std::u16string text = textEditor_->Text();
  if (prop->Kind() == TTypeKind::Method) {
    if (!scene::DesignerHook) return false;
    const classlib::TMethod method = scene::DesignerHook->GetMethod(classlib::WideToAnsi(text));
    if (!method.Assigned() || !prop->SetMethod) return false;
    prop->SetMethod(row.Object, method);
  } else if (prop->Kind() == TTypeKind::Set || prop->Kind() == TTypeKind::Class ||
             prop->Kind() == TTypeKind::Unknown) {
    // Kinds the type information does not write from text: a label
    // showing the typed text would claim a value the property never took.
    return false;
  } else {
    // Text on its way to a number ("", "-", "1e") is no value yet: the
    // property and its label stay as they are.
    try {
      classlib::SetPropValue(row.Object, prop, classlib::TVariant(text));
    } catch (const classlib::Exception&) {
      return false;
    }
  }
  if (row.Label) row.Label->SetTextProp(text);
  return true;
}

// An index of -1 means no item is chosen, and nothing is written. Otherwise the index is written
// as the ordinal, and the label shows the item text.
bool TsgInspector::CommitPopup(const Row& row, const TPropInfo* prop) {
  const int32_t index = popupEditor_->ItemIndex();
  if (index < 0) return false;
  try {
    classlib::SetPropValue(row.Object, prop, classlib::TVariant(static_cast<int64_t>(index)));
  } catch (const classlib::Exception&) {
    return false;
  }
  if (row.Label) row.Label->SetTextProp(popupEditor_->Text());
  return true;
}

void TsgInspector::EditorChanged(TObject* sender) {
  // A hidden editor reporting its kill of focus no longer speaks for the
  // selected row.
  if (filling_ || UpdateCount() > 0 || !sender || sender != CurrentEditor()) return;
  const Row* found = nullptr;
  const TPropInfo* prop = SelectedProp(found);
  if (!prop) return;
  // The row may go while an editor runs: work on a copy.
  const Row row = *found;
  bool changed = true;
  if (sender == buttonEditor_) {
    // changed stays true whatever the dialog returns, so OnChangeProperty fires after every button
    // click.
    if (prop->GetObj) EditValueObject(prop->GetObj(row.Object));
  } else if (sender == textEditor_) {
    changed = CommitText(row, prop);
  } else if (sender == popupEditor_) {
    changed = CommitPopup(row, prop);
  } else {
    return;
  }
  // Listeners get the property name only, not its dotted path or the owning object.
  if (changed && OnChangeProperty) OnChangeProperty(this, row.Property);
}

// ---- overrides
void TsgInspector::SetSelected(TsgTreeViewItem* item) {
  // The open editor is committed first, while Selected still names the row it was showing. The
  // text therefore goes to its own property.
  if (item == Selected()) return;
  CommitOpenEditor();
  inherited::SetSelected(item);
  ShowEditor();
  PlaceEditor();
}

void TsgInspector::VScrollChange(TObject* sender) {
  inherited::VScrollChange(sender);
  // Scrolling moves the rows under the editor, which is placed by the selected item's absolute
  // position.
  PlaceEditor();
}

void TsgInspector::GetContentBounds(scene::TsgRect& r) {
  inherited::GetContentBounds(r);
  // Labels are laid out again each time the content is measured, but not in the middle of a
  // Rebuild.
  if (UpdateCount() == 0) PlaceLabels(Content());
}

void TsgInspector::DialogKey(uint16_t& key, scene::TShiftState shift) {
  inherited::DialogKey(key, shift);
  if (key == 0 || !Scene()) return;
  scene::TsgControl* editor = CurrentEditor();
  // Keys are handled here only while the open editor has focus.
  if (!editor || Scene()->GetFocused() != editor) return;
  // End and Home move the caret of a text box, not the selection.
  if (editor == textEditor_ && (key == kEnd || key == kHome)) return;
  // A key that MoveByKey acts on is consumed by setting it to 0.
  if (MoveByKey(key)) key = 0;
}

}  // namespace kelm::scenectrls
