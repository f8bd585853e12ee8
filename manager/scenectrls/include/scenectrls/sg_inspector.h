// The object inspector: a tree view listing the published properties of
// one component by name with their values, editing the selected one in
// place with a text box, a popup box of enumeration names, or an "Edit..."
// button that opens a value object's editor. Reads and writes through the
// class library's type information.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "classlib/strings.h"
#include "classlib/typinfo.h"
#include "scenectrls/sg_buttons.h"
#include "scenectrls/sg_labels.h"
#include "scenectrls/sg_popup_box.h"
#include "scenectrls/sg_text_box.h"
#include "scenectrls/sg_tree_view.h"

namespace kelm::scenectrls {

using TsgOnChangeProperty = classlib::TEvent<classlib::TObject*, const std::string&>;

// Edits a value object in place (a bitmap, a path, a font: what needs a
// window); true when the user confirmed. The Win32 start-up installs it.
using TsgValueEditorEntry = std::function<bool(classlib::TObject* value)>;
// Answers the entry it replaces; an empty one removes it.
TsgValueEditorEntry SetValueEditorEntry(TsgValueEditorEntry entry);
// A brush through the brush dialog, a gradient through the gradient
// editor, anything else through the installed entry (false without one).
bool EditValueObject(classlib::TObject* value);

class TsgInspector : public TsgTreeView {
  CL_DECLARE_CLASS(TsgInspector, TsgTreeView)
 public:
  // Editors wait out of view here while hidden.
  static constexpr float kParkedX = 2000;

  explicit TsgInspector(classlib::TComponent* AOwner);
  ~TsgInspector() override;
  void BeforeDestruction() override;

  // ---- published
  classlib::TComponent* SelectedObject() const { return selectedObject_; }
  void SetSelectedObject(classlib::TComponent* v);
  bool ShowProperties() const { return showProperties_; }
  void SetShowProperties(bool v);
  bool ShowEvents() const { return showEvents_; }
  void SetShowEvents(bool v);
  classlib::TStrings* DisabledProperties() const { return disabledProperties_; }
  void SetDisabledProperties(classlib::TStrings* v);
  TsgOnChangeProperty OnChangeProperty;

  // ---- the editors, owned and parked
  TsgTextBox* TextEditor() const { return textEditor_; }
  TsgPopupBox* PopupEditor() const { return popupEditor_; }
  TsgButton* ButtonEditor() const { return buttonEditor_; }
  // The editor showing, none when all are hidden.
  scene::TsgControl* CurrentEditor() const;

  // What a row shows: the object whose property it is, the property's
  // name and the value label. None for anything that is not a row.
  struct Row {
    classlib::TObject* Object = nullptr;
    std::string Property;
    TsgLabel* Label = nullptr;
  };
  const Row* RowOf(TsgTreeViewItem* item) const;
  // The row of a property path below the top ("Font.Size"), none when
  // nothing lists it.
  TsgTreeViewItem* FindRow(const std::string& path) const;

  // ---- operations
  void Rebuild();
  void ShowEditor();
  void PlaceEditor();
  void EditorChanged(classlib::TObject* sender);

  // ---- overrides
  void SetSelected(TsgTreeViewItem* item) override;
  void VScrollChange(classlib::TObject* sender) override;
  void DialogKey(uint16_t& key, scene::TShiftState shift) override;
  void Notification(classlib::TComponent* component, classlib::TOperation operation) override;
  void GetContentBounds(scene::TsgRect& r) override;

 private:
  // path: the objects from the inspected component down to object; a
  // value object already on it is not entered again.
  void AddProperties(classlib::TObject* object, scene::TsgObject* parent,
                     std::vector<classlib::TObject*>& path);
  TsgTreeViewItem* AddRow(scene::TsgObject* parent, classlib::TObject* object,
                          const classlib::TPropInfo* prop, const std::u16string& value);
  // The selected row's property, none without one.
  const classlib::TPropInfo* SelectedProp(const Row*& row) const;
  void HideEditors();
  void CommitOpenEditor();
  void Watch(classlib::TComponent* component, bool on);
  void PlaceLabels(scene::TsgObject* parent);
  bool CommitText(const Row& row, const classlib::TPropInfo* prop);
  bool CommitPopup(const Row& row, const classlib::TPropInfo* prop);

  classlib::TComponent* selectedObject_ = nullptr;
  bool showProperties_ = true, showEvents_ = false;
  classlib::TStringList* disabledProperties_;
  TsgTextBox* textEditor_ = nullptr;
  TsgPopupBox* popupEditor_ = nullptr;
  TsgButton* buttonEditor_ = nullptr;
  // The value label each editor covers.
  std::map<scene::TsgControl*, TsgLabel*> covered_;
  std::map<TsgTreeViewItem*, Row> rows_;
  // Set while the inspector fills its editors itself.
  bool filling_ = false;
};

}  // namespace kelm::scenectrls
