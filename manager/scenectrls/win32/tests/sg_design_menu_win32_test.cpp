// The in-scene designer under real input: a right click in a design-mode
// scene opens the system menu, posted keys walk "Add object" to a
// category and a button, which lands at the click point; the scene's own
// commands spare the root; the tab-order editor's Up, clicked with real
// input in its modal form, reorders, and Escape closes and frees the form.
#include <windows.h>

#include <gtest/gtest.h>

#include "scene/sg_control_action.h"  // first: it undoes the Win32 FindResource macro

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "classlib/forms.h"
#include "classlib/sysutils.h"
#include "classlib/timers.h"
#include "scene/sg_classes.h"
#include "scene/sg_control.h"
#include "scene/sg_scene.h"
#include "scenectrls/sg_buttons.h"
#include "scenectrls/sg_design_scene.h"
#include "scenectrls/sg_dialogs.h"
#include "ctrl_window.h"
#include "message_pump.h"

namespace kelm::scenectrls {
namespace {

using classlib::New;
using test::MouseAt;

bool MenuShown() {
  HWND menu = FindWindowW(L"#32768", nullptr);
  return menu && IsWindowVisible(menu);
}

// Once a menu is up, posts the keys to the window; if a menu is still up
// after that, Escape until it goes, so a wrong walk cannot hang the test.
class MenuKeys : public classlib::TObject {
 public:
  MenuKeys(HWND window, std::vector<WPARAM> keys) : window_(window), keys_(std::move(keys)) {
    timer_ = New<classlib::TTimer>(nullptr);
    timer_->SetInterval(100);
    timer_->SetOnTimer(classlib::EventOf<&MenuKeys::Fire>(this));
  }
  ~MenuKeys() override { classlib::Free(timer_); }
  void Fire(classlib::TObject*) {
    if (!MenuShown()) return;
    if (Posted) {
      ++Escapes;
      PostMessageW(window_, WM_KEYDOWN, VK_ESCAPE, 0);
      return;
    }
    Posted = true;
    for (WPARAM vk : keys_) PostMessageW(window_, WM_KEYDOWN, vk, 0);
  }
  bool Posted = false;
  int Escapes = 0;

 private:
  HWND window_;
  std::vector<WPARAM> keys_;
  classlib::TTimer* timer_;
};

// The place of a category in "Add object" and of a class in it, as the
// menu orders them.
std::vector<WPARAM> WalkTo(const std::string& category, const std::string& className) {
  std::vector<std::string> categories;
  std::vector<std::string> names;
  for (const scene::TsgClassCategory& entry : scene::SceneClassCategories()) {
    if (std::find(categories.begin(), categories.end(), entry.Category) == categories.end())
      categories.push_back(entry.Category);
    if (entry.Category == category) names.push_back(entry.Class->ClassName().substr(3));
  }
  std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return classlib::CompareText(a, b) < 0;
  });
  const auto c = std::find(categories.begin(), categories.end(), category) - categories.begin();
  const auto n = std::find(names.begin(), names.end(), className) - names.begin();
  // Down onto "Add object" (nothing selected: the first item), Right into
  // the categories (the first highlighted), Right into the classes.
  std::vector<WPARAM> keys{VK_DOWN, VK_RIGHT};
  keys.insert(keys.end(), static_cast<size_t>(c), VK_DOWN);
  keys.push_back(VK_RIGHT);
  keys.insert(keys.end(), static_cast<size_t>(n), VK_DOWN);
  keys.push_back(VK_RETURN);
  return keys;
}

// A borderless design-time form at (100, 100) whose designer scene fills
// it over a root background.
class DesignScene : public ::testing::Test {
 protected:
  void SetUp() override {
    form = New<classlib::TForm>(nullptr, 0);
    form->SetDesigning(true);
    form->SetBorderStyle(classlib::TFormBorderStyle::bsNone);
    form->SetBounds(100, 100, 300, 200);
    scene = New<TsgDesignScene>(form);
    scene->SetParent(form);
    scene->SetBounds(0, 0, 300, 200);
    root = New<scene::TsgBackground>(form);
    scene->AddObject(root);
    form->Show();
    test::PumpFor(50);
    ASSERT_TRUE(scene->GetDesignTime());
  }
  void TearDown() override {
    MouseAt(5, 5);
    classlib::Free(form);
  }
  classlib::TForm* form = nullptr;
  TsgDesignScene* scene = nullptr;
  scene::TsgBackground* root = nullptr;
};

TEST_F(DesignScene, ARightClickAndPostedKeysAddAButtonAtTheClickPoint) {
  // The root's own look may be its first child.
  const int before = root->GetChildrenCount();
  MenuKeys keys(scene->Handle(), WalkTo("Buttons", "Button"));
  MouseAt(100 + 60, 100 + 70);
  MouseAt(100 + 60, 100 + 70, MOUSEEVENTF_RIGHTDOWN);
  MouseAt(100 + 60, 100 + 70, MOUSEEVENTF_RIGHTUP);
  ASSERT_TRUE(test::PumpUntil([&] { return root->GetChildrenCount() > before; }, 5000));
  EXPECT_TRUE(keys.Posted);
  EXPECT_EQ(keys.Escapes, 0);
  EXPECT_FALSE(MenuShown());
  auto* button = dynamic_cast<TsgButton*>(root->GetChild(before));
  ASSERT_NE(button, nullptr) << root->GetChild(before)->ClassName();
  EXPECT_FLOAT_EQ(button->Position()->X(), 60);
  EXPECT_FLOAT_EQ(button->Position()->Y(), 70);
  EXPECT_EQ(button->Text(), u"Button");
  EXPECT_EQ(scene->InsertPoint().x, -1);
}

TEST_F(DesignScene, TheScenesCommandsSpareTheRootButNotAChild) {
  TsgSceneDesigner& designer = scene->Designer();
  scene->SetSelected(root);
  designer.DeleteSelected();
  designer.ToggleDesignHide();
  EXPECT_EQ(scene->GetRoot(), root);
  EXPECT_FALSE(root->DesignHide());
  // Nothing selected: "Delete object" does nothing either.
  scene->SetSelected(nullptr);
  designer.DeleteSelected();
  EXPECT_EQ(scene->GetRoot(), root);

  const int before = root->GetChildrenCount();
  auto* child = New<TsgButton>(form);
  root->AddObject(child);
  scene->SetSelected(child);
  designer.ToggleDesignHide();
  EXPECT_TRUE(child->DesignHide());
  EXPECT_EQ(scene->GetSelected(), root) << "hidden: its parent is selected";
  scene->SetSelected(child);
  designer.DeleteSelected();
  EXPECT_EQ(root->GetChildrenCount(), before);
  EXPECT_EQ(scene->GetSelected(), root);
  // A class name nobody registered inserts nothing.
  scene->SetSelected(root);
  TsgMenuItem unknown;
  unknown.Caption = u"NoSuchControl";
  designer.AddRegisteredObject(unknown);
  unknown.Hint = u"TsgNoSuchColumn";
  designer.AddDesignItem(unknown);
  EXPECT_EQ(root->GetChildrenCount(), before);
  EXPECT_EQ(scene->GetSelected(), root);
  // The menu switch off: a right click pops nothing up.
  scene->DesignMenu = false;
  MenuKeys watchdog(scene->Handle(), {});  // a menu that did show is closed
  MouseAt(100 + 60, 100 + 70, MOUSEEVENTF_RIGHTDOWN);
  MouseAt(100 + 60, 100 + 70, MOUSEEVENTF_RIGHTUP);
  test::PumpFor(150);
  EXPECT_FALSE(watchdog.Posted);
}

// Nobody else has the file open: it can be opened for writing, unshared.
bool ClosedByAll(const std::wstring& path) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

TEST_F(DesignScene, LoadFromFileLeavesTheFileClosedLoadedOrNot) {
  wchar_t dir[MAX_PATH];
  ASSERT_GT(GetTempPathW(MAX_PATH, dir), 0u);
  struct Row {
    const wchar_t* name;
    const char* text;
    int added;
  };
  for (const Row& row :
       {Row{L"design_menu_good.sg", "object TsgEllipse\r\n  Width = 17\r\nend\r\n", 1},
        Row{L"design_menu_bad.sg", "object TsgEllipse\r\n  Width = \r\n", 0}}) {
    const std::wstring path = std::wstring(dir) + row.name;
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(h, row.text, static_cast<DWORD>(strlen(row.text)), &written, nullptr);
    CloseHandle(h);
    const std::u16string file(path.begin(), path.end());
    TsgOpenDialogEntry previous =
        SetOpenDialogEntry([&](const std::u16string&, std::u16string& out) {
          out = file;
          return true;
        });
    scene->SetSelected(root);
    const int before = root->GetChildrenCount();
    scene->Designer().LoadObjectFromFile();
    SetOpenDialogEntry(previous);
    EXPECT_EQ(root->GetChildrenCount(), before + row.added);
    EXPECT_TRUE(ClosedByAll(path));
    DeleteFileW(path.c_str());
  }
}

// Waits for a modal form, then plays the script on it; a run the script
// did not end is ended with 77.
class ModalDriver : public classlib::TObject {
 public:
  explicit ModalDriver(std::function<void(classlib::TCustomForm*)> script)
      : script_(std::move(script)) {
    timer_ = New<classlib::TTimer>(nullptr);
    timer_->SetInterval(50);
    timer_->SetOnTimer(classlib::EventOf<&ModalDriver::Fire>(this));
  }
  ~ModalDriver() override { classlib::Free(timer_); }
  void Fire(classlib::TObject*) {
    classlib::TCustomForm* form = nullptr;
    for (int i = 0; i < classlib::Screen->FormCount(); ++i) {
      classlib::TCustomForm* f = classlib::Screen->Forms(i);
      if (f->IsShownModally() && f->Visible()) form = f;
    }
    if (!form) return;
    timer_->SetEnabled(false);
    Ran = true;
    script_(form);
    if (form->IsShownModally() && form->ModalResult() == 0) form->SetModalResult(77);
  }
  bool Ran = false;

 private:
  std::function<void(classlib::TCustomForm*)> script_;
  classlib::TTimer* timer_;
};

TEST_F(DesignScene, TheTabOrderEditorsUpReordersAndEscapeClosesItsForm) {
  std::vector<TsgButton*> buttons;
  for (const char* name : {"first", "second", "third"}) {
    auto* b = New<TsgButton>(form);
    b->SetName(name);
    b->CanFocused = true;
    root->AddObject(b);
    buttons.push_back(b);
  }
  TsgButton* third = buttons[2];
  // After the root's look, when it has one.
  const int last = third->GetTabOrder();
  ASSERT_EQ(buttons[1]->GetTabOrder(), last - 1);
  scene->SetSelected(third);
  const int formsBefore = classlib::Screen->FormCount();
  int shownCount = 0, width = 0, height = 0, orderSeen = -1, closedWith = 0;
  ModalDriver driver([&](classlib::TCustomForm* editor) {
    shownCount = classlib::Screen->FormCount();
    width = editor->Width();
    height = editor->Height();
    // Up sits 70 in from the right edge, 50 down, 50 x 26.
    const int x = editor->Left() + editor->Width() - 70 + 25, y = editor->Top() + 50 + 13;
    MouseAt(x, y);
    MouseAt(x, y, MOUSEEVENTF_LEFTDOWN);
    MouseAt(x, y, MOUSEEVENTF_LEFTUP);
    test::PumpUntil([&] { return third->GetTabOrder() == last - 1; }, 3000);
    orderSeen = third->GetTabOrder();
    test::Press(VK_ESCAPE);
    test::PumpUntil([&] { return editor->ModalResult() != 0; }, 3000);
    closedWith = editor->ModalResult();
  });
  scene->Designer().EditTabOrder();
  EXPECT_TRUE(driver.Ran);
  EXPECT_EQ(width, 400);
  EXPECT_EQ(height, 300);
  EXPECT_EQ(shownCount, formsBefore + 1);
  EXPECT_EQ(orderSeen, last - 1);
  EXPECT_EQ(closedWith, classlib::mrCancel) << "Escape closes it";
  EXPECT_EQ(third->GetTabOrder(), last - 1);
  EXPECT_EQ(buttons[1]->GetTabOrder(), last);
  EXPECT_EQ(classlib::Screen->FormCount(), formsBefore) << "the editor's form is freed";
}

}  // namespace
}  // namespace kelm::scenectrls
