// The in-scene designer: the pop-up menu a right click opens on a scene in
// design mode, the commands behind its items, the object buffer, and the
// tab-order editor's window. Portable: the scene is reached through
// IsgScene and the few things a host window adds (IsgDesignHost); the
// Win32 part shows the menu and runs the editor in a modal form.
#pragma once

#include <string>
#include <vector>

#include "classlib/component.h"
#include "scene/sg_scene_intf.h"
#include "scene/sg_visual.h"
#include "scenectrls/sg_menu.h"

namespace kelm::scenectrls {

class TsgHudWindow;
class TsgHudListBox;
class TsgButton;

struct TsgSnapSettings {
  bool ShowSnapGrid = false;
  bool SnapToGrid = false;
  bool SnapToLines = true;
};

// What the designer needs of its host beyond IsgScene.
class IsgDesignHost {
 public:
  virtual scene::IsgScene* DesignScene() = 0;
  virtual TsgSnapSettings Snap() = 0;
  virtual void SetSnap(const TsgSnapSettings& snap) = 0;
  // The whole scene drawn again at the next pass.
  virtual void RepaintScene() = 0;
  // The scene's own design commands (neither touches the root).
  virtual void DeleteSelected() = 0;
  virtual void ToggleDesignHide() = 0;
  // Runs the tab-order editor on the object's parent's tab list, modally.
  virtual void EditTabOrder(scene::TsgVisualObject* selected) = 0;

 protected:
  ~IsgDesignHost() = default;
};

// The object buffer: the last copied object tree in text form, for the
// whole run; never the system clipboard.
const std::string& DesignObjectBuffer();
void SetDesignObjectBuffer(const std::string& text);

// The filter of the open dialog behind "Load From File...".
inline constexpr char16_t kSceneFileFilter[] = u"Scene Files|*.sgscene;*.sg";

class TsgSceneDesigner {
 public:
  explicit TsgSceneDesigner(IsgDesignHost& host) : host_(host) {}

  // A new menu for the scene's current selection; the previous one goes.
  const TsgMenu& BuildMenu();
  const TsgMenu& Menu() const { return menu_; }

  // ---- the items' commands (the sender is a copy of the chosen item)
  void AddDesignItem(const TsgMenuItem& sender);
  void AddRegisteredObject(const TsgMenuItem& sender);
  void DeleteSelected();
  void LoadObjectFromFile();
  void ToggleDesignHide();
  void EditDefaultStyle();
  void EditCustomStyle();
  void EditTabOrder();
  void ChangeOrder(const TsgMenuItem& sender);
  void CopyObject();
  void PasteObject();
  // Reads the sender's Tag and its checked state after the click.
  void ChangeSnapMode(const TsgMenuItem& sender);

 private:
  scene::IsgScene* Scene() { return host_.DesignScene(); }
  // Puts a loaded tree under the selection, else under the root, and
  // answers its root; a tree that is no scene object, or with nowhere to
  // go, is freed (none).
  scene::TsgObject* InsertLoaded(classlib::TComponent* loaded);
  // Files the selected control's look in the scene's book unless the book
  // holds it already; then, with a designer, opens its style editor there.
  void EditStyle(bool custom);
  // Moves the control's look into the book under name, the looks of the
  // controls inside it too, and restyles the control from the book.
  void FileStyles(scene::TsgControl* control, scene::TsgObject* root, const std::string& name,
                  bool custom);

  IsgDesignHost& host_;
  TsgMenu menu_;
};

// The tab-order editor's window: a HUD window "TabOrder Editor" with the
// buttons "Up" and "Down" and a HUD list of the selected object's parent's
// tab list (each entry by Name, else by class name). Up and Down move the
// selected entry one place and list again.
class TsgTabOrderEditor : public classlib::TObject {
 public:
  // The window and its parts are owned by owner; formWidth places the
  // buttons from the right edge.
  TsgTabOrderEditor(classlib::TComponent* owner, scene::TsgVisualObject* selected, float formWidth);
  TsgHudWindow* Window() const { return window_; }
  TsgButton* UpButton() const { return up_; }
  TsgButton* DownButton() const { return down_; }
  TsgHudListBox* List() const { return list_; }
  // The listed entries in order.
  const std::vector<scene::TsgVisualObject*>& Entries() const { return entries_; }

  void UpClick(classlib::TObject* sender);
  void DownClick(classlib::TObject* sender);

 private:
  // Lists the parent's tab list and selects entry's place in it.
  void Fill(const scene::TsgVisualObject* entry);
  void Move(int step);

  scene::TsgVisualObject* parent_;
  TsgHudWindow* window_;
  TsgButton* up_;
  TsgButton* down_;
  TsgHudListBox* list_;
  std::vector<scene::TsgVisualObject*> entries_;
};

}  // namespace kelm::scenectrls
