// The in-scene designer on a fake scene: the menu for each kind of
// selection, "Add object" by category, the snap table, the object buffer
// (copy, paste, an empty buffer, never the clipboard), loading from a
// file, both style edits moving the style into the book, and the
// tab-order editor's list, Up and Down.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "classlib/classdef.h"
#include "classlib/streams.h"
#include "classlib/sysutils.h"
#include "scene/sg_classes.h"
#include "scene/sg_primitives.h"
#include "scenectrls/sg_buttons.h"
#include "scenectrls/sg_design_menu.h"
#include "scenectrls/sg_dialogs.h"
#include "scenectrls/sg_grid.h"
#include "scenectrls/sg_list_box.h"
#include "scenectrls/sg_panels.h"
#include "ctrl_scene.h"

namespace kelm::scenectrls {
namespace {

using classlib::New;
using scene::TsgObject;
using scene::TsgVisualObject;

// The host's side: the fake scene's selection and roots, the snap
// settings, and the scene commands it was asked for.
class FakeDesignHost : public IsgDesignHost {
 public:
  // Holds a reference to the fixture's scene, so the host must not outlive it; the fixture
  // declares ctrl before the host, which builds the scene first and tears it down last.
  explicit FakeDesignHost(test::CtrlScene& ctrl) : ctrl_(ctrl) {}
  virtual ~FakeDesignHost() = default;
  // Every command the designer sends to the scene lands in the fake scene, whose Log the insert
  // tests read.
  scene::IsgScene* DesignScene() override { return ctrl_.Scene; }
  // Hands back a copy of SnapState; the menu sees a change only through SetSnap or a test writing
  // SnapState directly.
  TsgSnapSettings Snap() override { return SnapState; }
  void SetSnap(const TsgSnapSettings& snap) override { SnapState = snap; }
  // Leaves exactly one update rect, 0,0 to 400,300, whatever was queued before; the snap test
  // seeds three rects and expects this single one as proof of a repaint.
  void RepaintScene() override {
    ctrl_.Scene->UpdateRects.clear();
    ctrl_.Scene->AddUpdateRect({0, 0, 400, 300});
  }
  // These three record the request instead of acting on it, so the tests can check which commands
  // a click reached and in what order.
  void DeleteSelected() override { Calls.push_back("DeleteSelected"); }
  void ToggleDesignHide() override { Calls.push_back("ToggleDesignHide"); }
  // Reads the selected object's name, so it expects a non-null selection.
  void EditTabOrder(TsgVisualObject* selected) override {
    Calls.push_back("EditTabOrder " + selected->Name());
  }
  // Set by tests as the state before a click and read back after it.
  TsgSnapSettings SnapState;
  std::vector<std::string> Calls;

 private:
  test::CtrlScene& ctrl_;
};

// Captions in menu order, so a whole menu level compares in one expectation; submenus are not
// descended.
std::vector<std::u16string> Captions(const std::vector<TsgMenuItem>& items) {
  std::vector<std::u16string> out;
  out.reserve(items.size());
  for (const TsgMenuItem& item : items) out.push_back(item.Caption);
  return out;
}

// Returns the first item on this level whose caption matches exactly, or nullptr; the pointer
// points into items and lasts only as long as that vector.
const TsgMenuItem* Find(const std::vector<TsgMenuItem>& items, const std::u16string& caption) {
  for (const TsgMenuItem& item : items)
    if (item.Caption == caption) return &item;
  return nullptr;
}

// A failed ASSERT here returns from this helper only, so the calling test goes on and the failure
// is still reported.
void Choose(const std::vector<TsgMenuItem>& items, const std::u16string& caption) {
  const TsgMenuItem* item = Find(items, caption);
  ASSERT_NE(item, nullptr) << classlib::WideToUtf8(caption);
  ASSERT_TRUE(item->OnClick);
  item->OnClick();
}

// The source tree's default book while it lives.
struct DefaultBook {
  // Installs the default style book on construction and drops it on destruction, so a test's looks
  // can come from it for exactly its scope.
  DefaultBook() { test::UseDefaultStyleBook(); }
  ~DefaultBook() { test::DropDefaultStyleBook(); }
  // Not copyable, so the book is dropped once per install.
  DefaultBook(const DefaultBook&) = delete;
  DefaultBook& operator=(const DefaultBook&) = delete;
};

class DesignMenu : public ::testing::Test {
 protected:
  // The object buffer is set through a free function, not through the designer, so it outlives a
  // test; emptying it here and in TearDown keeps one test's copy out of another's paste.
  void SetUp() override {
    SetDesignObjectBuffer("");
    // The scene's book holds the button style, so a button added by a test gets a style object.
    ctrl.SetBook(test::FixtureBook(test::FixtureStyle("buttonstyle")));
  }
  void TearDown() override { SetDesignObjectBuffer(""); }
  // Builds the menu for the current selection and snap state; call it again after a change to see
  // the new menu.
  const TsgMenu& Build() { return designer.BuildMenu(); }

  // Members are built in this order: the scene, the host that refers to it, then the designer that
  // refers to the host.
  test::CtrlScene ctrl;
  FakeDesignHost host{ctrl};
  TsgSceneDesigner designer{host};
};

// With no selection Delete object is still on the menu, but clicking it asks the host for nothing.
TEST_F(DesignMenu, NothingSelectedOffersOnlyTheSceneWideItemsAndDeletesNothing) {
  ctrl.Scene->Selected = nullptr;
  const TsgMenu& menu = Build();
  EXPECT_EQ(Captions(menu.Items),
            (std::vector<std::u16string>{u"Add object", u"Delete object", u"Load From File...",
                                         u"Order", u"Edit", u"Grid"}));
  EXPECT_EQ(Captions(Find(menu.Items, u"Order")->Items),
            (std::vector<std::u16string>{u"Bring to front", u"Send to back"}));
  EXPECT_EQ(Captions(Find(menu.Items, u"Edit")->Items),
            (std::vector<std::u16string>{u"Copy to clipboard", u"Paste from clipboard"}));
  Choose(menu.Items, u"Delete object");
  EXPECT_TRUE(host.Calls.empty());
}

// The root gets a Hide item, unchecked, but neither it nor Delete reaches the host; a child shape
// gets both.
TEST_F(DesignMenu, TheRootIsNeitherDeletedNorHiddenAnotherObjectIs) {
  ctrl.Scene->Selected = ctrl.Root;
  const TsgMenu& rootMenu = Build();
  const TsgMenuItem* hide = Find(rootMenu.Items, u"Hide in Design-time");
  ASSERT_NE(hide, nullptr);
  EXPECT_FALSE(hide->Checked);
  Choose(rootMenu.Items, u"Delete object");
  Choose(rootMenu.Items, u"Hide in Design-time");
  EXPECT_TRUE(host.Calls.empty());

  // Made without an owner and parented by AddObject, so the root's tree holds it.
  auto* shape = New<scene::TsgRectangle>(nullptr);
  ctrl.Root->AddObject(shape);
  // Set before the menu is built so the Hide item's check reflects it.
  shape->SetDesignHide(true);
  ctrl.Scene->Selected = shape;
  const TsgMenu& menu = Build();
  EXPECT_TRUE(Find(menu.Items, u"Hide in Design-time")->Checked);
  // A shape has no style and takes no focus.
  EXPECT_EQ(Find(menu.Items, u"Edit Default Style..."), nullptr);
  EXPECT_EQ(Find(menu.Items, u"Tab Order..."), nullptr);
  Choose(menu.Items, u"Hide in Design-time");
  Choose(menu.Items, u"Delete object");
  // The host sees the requests in click order.
  EXPECT_EQ(host.Calls, (std::vector<std::string>{"ToggleDesignHide", "DeleteSelected"}));
}

// A grid's menu begins with five column items; each item's Hint is the class it inserts, "Tsg"
// plus the caption without its "Add " prefix, so "Add CheckColumn" gives "TsgCheckColumn".
TEST_F(DesignMenu, AGridOffersItsColumnsFirstEachInsertingItsClass) {
  auto* grid = ctrl.Add<TsgGrid>(10, 10, 200, 100);
  ctrl.Scene->Selected = grid;
  const TsgMenu& menu = Build();
  ASSERT_GE(menu.Items.size(), 5u);
  const std::vector<std::u16string> columns = {u"Add Column", u"Add CheckColumn",
                                               u"Add ProgressColumn", u"Add PopupColumn",
                                               u"Add ImageColumn"};
  for (size_t i = 0; i < columns.size(); ++i) {
    EXPECT_EQ(menu.Items[i].Caption, columns[i]);
    EXPECT_EQ(menu.Items[i].Hint, u"Tsg" + columns[i].substr(4));
  }
  // The ordinary items follow the columns, beginning with Add object.
  EXPECT_EQ(menu.Items[5].Caption, u"Add object");
  // Clicking the second column item inserts its class through the scene.
  menu.Items[1].OnClick();
  EXPECT_EQ(ctrl.Scene->Log.back(), "InsertObject TsgCheckColumn");
}

// A named button with a style gets the style items and Tab Order..., and the tab-order request
// carries the selected control's name.
TEST_F(DesignMenu, AStyledControlOffersItsStylesAndItsTabOrder) {
  auto* button = ctrl.Add<TsgButton>(10, 10, 80, 24);
  button->SetName("btnGo");
  ASSERT_NE(button->StyleObject(), nullptr);
  ctrl.Scene->Selected = button;
  const TsgMenu& menu = Build();
  EXPECT_EQ(Captions(menu.Items),
            (std::vector<std::u16string>{u"Add object", u"Delete object", u"Load From File...",
                                         u"Hide in Design-time", u"Edit Default Style...",
                                         u"Edit Custom Style...", u"Tab Order...", u"Order",
                                         u"Edit", u"Grid"}));
  Choose(menu.Items, u"Tab Order...");
  EXPECT_EQ(host.Calls, (std::vector<std::string>{"EditTabOrder btnGo"}));
}

// Categories appear once each, in the order the core lists them, and that order is strictly sorted
// by CompareText; within a category classes are sorted with ties allowed and each item carries Tag
// 255.
TEST_F(DesignMenu, AddObjectListsCategoriesInTheCoresOrderAndClassesByName) {
  const TsgMenu& menu = Build();
  const TsgMenuItem* add = Find(menu.Items, u"Add object");
  ASSERT_NE(add, nullptr);
  std::vector<std::u16string> want;
  for (const scene::TsgClassCategory& entry : scene::SceneClassCategories()) {
    const std::u16string category = classlib::Utf8ToWide(entry.Category);
    // Collapses runs of the same category, so Buttons, Buttons, Shapes gives Buttons, Shapes; a
    // category that came back later would show twice and fail the sort check below.
    if (want.empty() || want.back() != category) want.push_back(category);
  }
  EXPECT_EQ(Captions(add->Items), want);
  for (size_t i = 1; i < want.size(); ++i)
    EXPECT_LT(
        classlib::CompareText(classlib::WideToUtf8(want[i - 1]), classlib::WideToUtf8(want[i])), 0);
  for (const TsgMenuItem& category : add->Items) {
    ASSERT_FALSE(category.Items.empty());
    for (size_t i = 0; i < category.Items.size(); ++i) {
      EXPECT_EQ(category.Items[i].Tag, 255);
      if (i > 0) {
        EXPECT_LE(classlib::CompareText(classlib::WideToUtf8(category.Items[i - 1].Caption),
                                        classlib::WideToUtf8(category.Items[i].Caption)),
                  0)
            << classlib::WideToUtf8(category.Caption);
      }
    }
  }
  const TsgMenuItem* buttons = Find(add->Items, u"Buttons");
  ASSERT_NE(buttons, nullptr);
  // The class item captioned Button inserts TsgButton.
  Choose(buttons->Items, u"Button");
  EXPECT_EQ(ctrl.Scene->Log.back(), "InsertObject TsgButton");
  // A caption's hot-key mark is no part of the class name.
  TsgMenuItem marked;
  // The hot-key mark & is dropped before the class name is formed, so &Label inserts TsgLabel.
  marked.Caption = u"&Label";
  // Called with a bare item whose only field set is Caption.
  designer.AddRegisteredObject(marked);
  EXPECT_EQ(ctrl.Scene->Log.back(), "InsertObject TsgLabel");
}

// One click of the Grid submenu: the snap settings before, the item chosen, and the settings
// expected after, each written ShowSnapGrid, SnapToGrid, SnapToLines as the rows bear out.
struct SnapRow {
  TsgSnapSettings before;
  const char16_t* item;
  TsgSnapSettings after;
};

TEST_F(DesignMenu, TheSnapItemsFollowTheTable) {
  // Snap to grid and Snap to lines each turn their own snap on and the other off, Snap disabled
  // turns both off, and Show snap grid flips only the shown grid, leaving the snaps as they were.
  const SnapRow rows[] = {
      {{false, false, true}, u"Snap to grid", {false, true, false}},
      {{false, true, false}, u"Snap to lines", {false, false, true}},
      {{false, true, false}, u"Snap disabled", {false, false, false}},
      {{false, false, false}, u"Snap to grid", {false, true, false}},
      {{false, false, true}, u"Show snap grid", {true, false, true}},
      {{true, true, false}, u"Show snap grid", {false, true, false}},
  };
  for (const SnapRow& row : rows) {
    SCOPED_TRACE(classlib::WideToUtf8(row.item));
    host.SnapState = row.before;
    // Three placeholder rects; a single rect with Right 400 afterwards shows the host repainted
    // after the change.
    ctrl.Scene->UpdateRects.assign(3, scene::TsgRect{1, 1, 2, 2});
    // Built afresh each row so the menu reads the state set just above.
    Choose(Find(Build().Items, u"Grid")->Items, row.item);
    EXPECT_EQ(host.SnapState.ShowSnapGrid, row.after.ShowSnapGrid);
    EXPECT_EQ(host.SnapState.SnapToGrid, row.after.SnapToGrid);
    EXPECT_EQ(host.SnapState.SnapToLines, row.after.SnapToLines);
    ASSERT_EQ(ctrl.Scene->UpdateRects.size(), 1u);
    EXPECT_EQ(ctrl.Scene->UpdateRects[0].Right, 400);
    // The menu built next shows the new state; "Snap disabled" exactly
    // when neither snap is on.
    const TsgMenuItem* grid = Find(Build().Items, u"Grid");
    EXPECT_EQ(Find(grid->Items, u"Show snap grid")->Checked, row.after.ShowSnapGrid);
    EXPECT_EQ(Find(grid->Items, u"Snap to grid")->Checked, row.after.SnapToGrid);
    EXPECT_EQ(Find(grid->Items, u"Snap to lines")->Checked, row.after.SnapToLines);
    EXPECT_EQ(Find(grid->Items, u"Snap disabled")->Checked,
              !row.after.SnapToGrid && !row.after.SnapToLines);
  }
}

// A rectangle with a text inside, selected.
scene::TsgRectangle* AddShapeTree(test::CtrlScene& ctrl) {
  auto* shape = New<scene::TsgRectangle>(nullptr);
  // Width 33 is what the paste test looks for on the copy.
  shape->SetBounds(5, 6, 33, 44);
  auto* text = New<scene::TsgText>(nullptr);
  text->SetText(u"inside");
  shape->AddObject(text);
  ctrl.Root->AddObject(shape);
  // Selected, so Copy and Load From File act on this shape.
  ctrl.Scene->Selected = shape;
  return shape;
}

TEST_F(DesignMenu, CopyThenPasteAddsTheTreeUnderTheSelectionNeverThroughTheClipboard) {
  // The clipboard holds text of the user's own that must come out unchanged.
  test::FakeClipboard clipboard;
  clipboard.Text = u"the user's own text";
  AddShapeTree(ctrl);
  Choose(Find(Build().Items, u"Edit")->Items, u"Copy to clipboard");
  // The buffer holds the tree in text form, naming its class.
  EXPECT_NE(DesignObjectBuffer().find("TsgRectangle"), std::string::npos);
  // With nothing selected, the paste goes under the root.
  ctrl.Scene->Selected = nullptr;  // pasted under the root
  const int before = ctrl.Root->GetChildrenCount();
  Choose(Find(Build().Items, u"Edit")->Items, u"Paste from clipboard");
  ASSERT_EQ(ctrl.Root->GetChildrenCount(), before + 1);
  // The pasted tree is appended, so it sits at the old child count.
  auto* copy = dynamic_cast<scene::TsgRectangle*>(ctrl.Root->GetChild(before));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->Width(), 33);
  ASSERT_EQ(copy->GetChildrenCount(), 1);
  EXPECT_EQ(dynamic_cast<scene::TsgText*>(copy->GetChild(0))->Text(), u"inside");
  EXPECT_EQ(clipboard.Text, u"the user's own text");
}

// Each buffer, empty, naming an unknown class, or not a tree at all, leaves both the root and the
// selected shape unchanged, while the clipboard holds a readable tree that a paste through it
// would add.
TEST_F(DesignMenu, AnEmptyOrUnreadableBufferPastesNothing) {
  test::FakeClipboard clipboard;
  clipboard.Text = u"object TsgRectangle\nend\n";
  AddShapeTree(ctrl);
  for (const char* buffer : {"", "object TsgNoSuchThing\nend\n", "not a tree"}) {
    SCOPED_TRACE(buffer);
    SetDesignObjectBuffer(buffer);
    const int before = ctrl.Root->GetChildrenCount();
    designer.PasteObject();
    EXPECT_EQ(ctrl.Root->GetChildrenCount(), before);
    // The selected shape still holds only its text.
    EXPECT_EQ(ctrl.Scene->Selected->GetChildrenCount(), 1);
  }
}

// Answers the open dialog with a file name, or cancels; counts the asks.
struct OpenAnswer {
  // Replaces the open-dialog entry for its lifetime and keeps the previous one to put back; the
  // entry records each ask and its filter, and an empty name answers as a cancel.
  explicit OpenAnswer(const std::u16string& name) {
    // Captures this, so the object must stay where it was built while its entry is installed.
    previous = SetOpenDialogEntry([this, name](const std::u16string& filter, std::u16string& out) {
      ++Asked;
      Filter = filter;
      if (name.empty()) return false;
      out = name;
      return true;
    });
  }
  // Restores the entry that was there before.
  ~OpenAnswer() { SetOpenDialogEntry(previous); }
  int Asked = 0;
  std::u16string Filter;
  TsgOpenDialogEntry previous;
};

// Three answers: a good file adds one ellipse of width 17 under the selected shape, a file cut off
// after "Width =" adds nothing, and a cancelled dialog adds nothing; each click asks once with the
// scene-file filter.
TEST_F(DesignMenu, LoadFromFileAddsTheFilesTreeAndABadFileAddsNothing) {
  // Named per run: the host and Wine builds of this program may run at once.
  const std::string stamp =
      std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  const std::filesystem::path dir = std::filesystem::temp_directory_path();
  const std::filesystem::path good = dir / ("design_menu_good_" + stamp + ".sgscene");
  const std::filesystem::path bad = dir / ("design_menu_bad_" + stamp + ".sgscene");
  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // load.
  std::ofstream(good) << "object TsgEllipse\n  Width = 17\nend\n";
  std::ofstream(bad) << "object TsgEllipse\n  Width = \n";
  auto* shape = AddShapeTree(ctrl);
  struct Row {
    std::filesystem::path file;
    int added;
  };
  // The empty path gives an empty name, which the answer treats as a cancel.
  for (const Row& row : {Row{good, 1}, Row{bad, 0}, Row{{}, 0}}) {
    SCOPED_TRACE(row.file.string());
    OpenAnswer answer(classlib::Utf8ToWide(row.file.string()));
    const int before = shape->GetChildrenCount();
    Choose(Build().Items, u"Load From File...");
    EXPECT_EQ(answer.Asked, 1);
    EXPECT_EQ(answer.Filter, u"Scene Files|*.sgscene;*.sg");
    ASSERT_EQ(shape->GetChildrenCount(), before + row.added);
    if (row.added) {
      // The loaded tree is appended after the shape's existing children.
      EXPECT_EQ(dynamic_cast<scene::TsgEllipse*>(shape->GetChild(before))->Width(), 17);
    }
  }
  std::filesystem::remove(good);
  std::filesystem::remove(bad);
}

// A panel that takes its look as soon as it is read: it arrives in a
// paste already styled.
class TEagerPanel : public TsgPanel {
  CL_DECLARE_CLASS(TEagerPanel, TsgPanel)
 public:
  explicit TEagerPanel(classlib::TComponent* AOwner) : TsgPanel(AOwner) {}
  // Runs once the object has been read, so the panel takes the "panelstyle" look before the paste
  // hands the tree back.
  void Loaded() override {
    inherited::Loaded();
    SetResource("panelstyle");
  }
};

CL_CLASS(TEagerPanel) {}

// Pasted once without a designer hook and once with one: without, nothing is named; with, the
// rectangle, the text and the panel take class names with one running count in read order, and the
// designer hears of the root once.
TEST_F(DesignMenu, WithADesignerAPastedTreeIsNamedByClassThenAnnounced) {
  // Kept for both passes so the eager panel's "panelstyle" can be found.
  DefaultBook defaultBook;
  // Registered so the reader can build a TEagerPanel by its class name.
  classlib::RegisterClasses({TEagerPanel::StaticClass()});
  for (const bool withDesigner : {false, true}) {
    SCOPED_TRACE(withDesigner);
    // A fresh hook per pass, installed in the second only and gone at the end of each.
    test::RecordingDesignerHook hook;
    if (withDesigner) hook.Install();
    SetDesignObjectBuffer(
        "object TsgRectangle\n  object TsgText\n  end\n"
        "  object TEagerPanel\n    object TsgEllipse\n    end\n  end\nend\n");
    ctrl.Scene->Selected = nullptr;
    const int before = ctrl.Root->GetChildrenCount();
    designer.PasteObject();
    ASSERT_EQ(ctrl.Root->GetChildrenCount(), before + 1);
    TsgObject* copy = ctrl.Root->GetChild(before);
    ASSERT_EQ(copy->GetChildrenCount(), 2);
    // Child 0 is the text, child 1 the panel, in the order written.
    auto* panel = dynamic_cast<TEagerPanel*>(copy->GetChild(1));
    ASSERT_NE(panel, nullptr);
    ASSERT_NE(panel->StyleObject(), nullptr);
    if (!withDesigner) {
      EXPECT_TRUE(copy->Name().empty());
      EXPECT_TRUE(panel->Name().empty());
      continue;
    }
    // One count runs across the tree: rectangle 1, text 2, panel 3.
    EXPECT_EQ(copy->Name(), "TsgRectangle1");
    EXPECT_EQ(copy->GetChild(0)->Name(), "TsgText2");
    EXPECT_EQ(panel->Name(), "TEagerPanel3");
    // Nothing below the styled panel is named, neither its look nor what it
    // holds; the designer hears of the tree once it is named.
    EXPECT_EQ(hook.Log,
              (std::vector<std::string>{"UniqueName TsgRectangle", "UniqueName TsgText",
                                        "UniqueName TEagerPanel", "ObjectInserted TsgRectangle1"}));
  }
}

// Loading names only the loaded root, and the designer hears nothing more than that one name
// request; no ObjectInserted follows as it does for a paste.
TEST_F(DesignMenu, WithADesignerALoadedTreesRootIsNamedByClass) {
  const std::string stamp =
      std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("design_menu_named_" + stamp + ".sgscene");
  std::ofstream(file) << "object TsgEllipse\n  object TsgText\n  end\nend\n";
  auto* shape = AddShapeTree(ctrl);
  test::RecordingDesignerHook hook;
  hook.Install();
  {
    OpenAnswer answer(classlib::Utf8ToWide(file.string()));
    designer.LoadObjectFromFile();
  }
  std::filesystem::remove(file);
  // The shape held its text already, so the loaded tree is child 1.
  ASSERT_EQ(shape->GetChildrenCount(), 2);
  TsgObject* loaded = shape->GetChild(1);
  EXPECT_EQ(loaded->Name(), "TsgEllipse1");
  ASSERT_EQ(loaded->GetChildrenCount(), 1);
  EXPECT_TRUE(loaded->GetChild(0)->Name().empty());
  EXPECT_EQ(hook.Log, std::vector<std::string>{"UniqueName TsgEllipse"});
}

// The book's root written in text form and read back.
test::Owned<classlib::TComponent> SavedBook(scene::TsgResources* book) {
  // Writes the book's root in text form and reads it back with no owner; the position goes back to
  // 0 first or the read would start at the end of what was written.
  classlib::TMemoryStream text;
  scene::SaveObjectToTextStream(book->Root(), text);
  text.SetPosition(0);
  return test::Owned<classlib::TComponent>(scene::LoadObjectFromTextStream(nullptr, text));
}

// The scene's book starts empty, so the button's look comes from the default book; Edit Default
// Style moves that very object into the scene's book under ButtonStyle rather than copying it.
TEST_F(DesignMenu, EditDefaultStyleFilesTheStyleUnderButtonStyleForTheBookToKeep) {
  ctrl.SetBook(test::FixtureBook(""));
  DefaultBook defaultBook;
  auto* button = ctrl.Add<TsgButton>(10, 10, 80, 24);
  TsgVisualObject* applied = button->StyleObject();
  ASSERT_NE(applied, nullptr);
  ctrl.Scene->Selected = button;
  Choose(Build().Items, u"Edit Default Style...");
  ASSERT_NE(ctrl.Book->Root(), nullptr);
  TsgObject* filed = ctrl.Book->Root()->FindResource("ButtonStyle");
  ASSERT_EQ(filed, applied);
  EXPECT_EQ(filed->ResourceName(), "ButtonStyle");
  EXPECT_TRUE(filed->Stored());
  // Moving it into the book unlocks it, drops its alignment and gives it to the book's root.
  EXPECT_FALSE(applied->Locked());
  EXPECT_EQ(applied->Align(), scene::vaNone);
  EXPECT_EQ(applied->Owner(), ctrl.Book->Root());
  // A default style is found without a Resource, so the button's stays empty.
  EXPECT_TRUE(button->Resource().empty());
  // The button wears a copy of the filed style, and restyling again frees
  // that copy, never the book's.
  ASSERT_NE(button->StyleObject(), nullptr);
  EXPECT_NE(button->StyleObject(), applied);
  // Restyling frees the button's copy; the book's entry is still the same object.
  button->UpdateStyle();
  EXPECT_EQ(ctrl.Book->Root()->FindResource("ButtonStyle"), applied);
  auto saved = SavedBook(ctrl.Book);
  ASSERT_NE(saved, nullptr);
  // The saved book still holds ButtonStyle, since the filed style is Stored.
  EXPECT_NE(static_cast<TsgObject*>(saved.get())->FindResource("ButtonStyle"), nullptr);
}

// Without a name there is nothing to file under: the book's count, the button's look and its
// Resource all stay as they were.
TEST_F(DesignMenu, EditCustomStyleOfAnUnnamedControlFilesNothing) {
  auto* button = ctrl.Add<TsgButton>(10, 10, 80, 24);
  TsgVisualObject* applied = button->StyleObject();
  ASSERT_NE(applied, nullptr);
  const int filed = ctrl.Book->Root()->GetChildrenCount();
  ctrl.Scene->Selected = button;
  designer.EditCustomStyle();
  EXPECT_EQ(ctrl.Book->Root()->GetChildrenCount(), filed);
  EXPECT_EQ(button->StyleObject(), applied);
  EXPECT_TRUE(button->Resource().empty());
}

// A named button's custom style is its own look, moved into the book under the button's name,
// which becomes its Resource.
TEST_F(DesignMenu, EditCustomStyleFilesTheStyleUnderTheNameAndTheControlWearsIt) {
  auto* button = ctrl.Add<TsgButton>(10, 10, 80, 24);
  button->SetName("btnGo");
  TsgVisualObject* applied = button->StyleObject();
  ASSERT_NE(applied, nullptr);
  ctrl.Scene->Selected = button;
  Choose(Build().Items, u"Edit Custom Style...");
  EXPECT_EQ(button->Resource(), "btnGo");
  TsgObject* filed = ctrl.Book->Root()->FindResource("btnGo");
  ASSERT_EQ(filed, applied);
  EXPECT_TRUE(filed->Stored());
  // Written, the book keeps it.
  auto saved = SavedBook(ctrl.Book);
  ASSERT_NE(saved, nullptr);
  auto* savedStyle =
      dynamic_cast<TsgVisualObject*>(static_cast<TsgObject*>(saved.get())->FindResource("btnGo"));
  ASSERT_NE(savedStyle, nullptr);
  EXPECT_EQ(savedStyle->GetChildrenCount(), applied->GetChildrenCount());
  // The control restyles from the book's copy: a change there shows.
  applied->SetOpacity(0.25f);
  button->UpdateStyle();
  ASSERT_NE(button->StyleObject(), nullptr);
  EXPECT_NE(button->StyleObject(), applied);
  EXPECT_FLOAT_EQ(button->StyleObject()->Opacity(), 0.25f);
  EXPECT_EQ(ctrl.Book->Root()->FindResource("btnGo"), applied);
}

// A look named "mypanel" outside every book (found as a global resource)
// holding a button of its own.
test::Owned<classlib::TComponent> LoadPanelLook() {
  // A TsgVisualObject carrying ResourceName 'mypanel' and holding a TsgButton 20 wide.
  const std::string text =
      "object TsgVisualObject\n  ResourceName = 'mypanel'\n"
      "  object TsgButton\n    Width = 20\n  end\nend\n";
  classlib::TMemoryStream stream;
  stream.Write(text.data(), static_cast<int64_t>(text.size()));
  // Rewound so the reader starts at the first byte written.
  stream.SetPosition(0);
  return test::Owned<classlib::TComponent>(scene::LoadObjectFromTextStream(nullptr, stream));
}

// The first control the style collects, or nullptr when it holds none; the cast assumes
// CollectControls yields controls only.
scene::TsgControl* InnerControl(TsgObject* style) {
  std::vector<TsgObject*> inner;
  style->CollectControls(inner);
  return inner.empty() ? nullptr : static_cast<scene::TsgControl*>(inner.front());
}

TEST_F(DesignMenu, TheControlsInsideAFiledStyleFollowUnderTheirOwnNamesOnce) {
  // Default: the panel's look goes as its Resource, the inner button's (from
  // the default book) as "ButtonStyle", unless the scene's book has that
  // name already.
  DefaultBook defaultBook;
  auto look = LoadPanelLook();
  ASSERT_NE(look, nullptr);
  // Two passes, the scene's book without and with a button style.
  for (const bool bookHasButtons : {false, true}) {
    SCOPED_TRACE(bookHasButtons);
    ctrl.SetBook(test::FixtureBook(bookHasButtons ? test::FixtureStyle("buttonstyle") : ""));
    auto* panel = ctrl.Add<TsgPanel>(0, 0, 100, 50);
    panel->SetResource("mypanel");
    ASSERT_NE(panel->StyleObject(), nullptr);
    scene::TsgControl* innerButton = InnerControl(panel->StyleObject());
    ASSERT_NE(innerButton, nullptr);
    // Gives the inner button its look, taken from the default book as ButtonStyle.
    innerButton->ApplyResource();
    TsgVisualObject* innerLook = innerButton->StyleObject();
    ASSERT_NE(innerLook, nullptr);
    ctrl.Scene->Selected = panel;
    designer.EditDefaultStyle();
    TsgObject* root = ctrl.Book->Root();
    ASSERT_NE(root->FindResource("mypanel"), nullptr);
    std::vector<TsgObject*> buttonStyles;
    // Counted case-insensitively, since SameText compares without case.
    for (int i = 0; i < root->GetChildrenCount(); ++i)
      if (classlib::SameText(root->GetChild(i)->ResourceName(), "ButtonStyle"))
        buttonStyles.push_back(root->GetChild(i));
    ASSERT_EQ(buttonStyles.size(), 1u);
    // Without a book button style the inner button's own look is filed and it then wears another;
    // with one, its look is not filed and it keeps wearing it; either way the book ends with
    // exactly one ButtonStyle.
    EXPECT_EQ(buttonStyles[0] == innerLook, !bookHasButtons);
    EXPECT_TRUE(buttonStyles[0]->Stored());
    EXPECT_EQ(innerButton->StyleObject() == innerLook, bookHasButtons);
    // Freed so the next pass starts with a new panel.
    classlib::Free(panel);
  }
}

// With a designer hook the names come from the hook; the look is filed once and a second call only
// opens the editor on it.
TEST_F(DesignMenu, WithADesignerCustomStylesAreFiledUnderItsNamesAndItsEditorOpens) {
  test::RecordingDesignerHook hook;
  hook.Install();
  auto* button = ctrl.Add<TsgButton>(10, 10, 80, 24);
  button->SetName("btnGo");
  ctrl.Scene->Selected = button;
  const int filed = ctrl.Book->Root()->GetChildrenCount();
  // The control takes a name of the designer's, then its look is filed
  // under another.
  designer.EditCustomStyle();
  EXPECT_EQ(hook.Log, (std::vector<std::string>{"UniqueName btnGoStyle", "UniqueName btnGoStyle",
                                                "EditStyle TsgResources btnGoStyle2"}));
  EXPECT_EQ(button->Resource(), "btnGoStyle2");
  TsgObject* style = ctrl.Book->Root()->FindResource("btnGoStyle2");
  ASSERT_NE(style, nullptr);
  EXPECT_TRUE(style->Stored());
  EXPECT_EQ(ctrl.Book->Root()->GetChildrenCount(), filed + 1);
  ASSERT_NE(button->StyleObject(), nullptr);
  // The button wears a copy, not the filed object.
  EXPECT_NE(button->StyleObject(), style);
  // Filed already: the editor opens on it, nothing more.
  hook.Log.clear();
  // The Resource already names a filed style, so nothing new is filed.
  designer.EditCustomStyle();
  EXPECT_EQ(hook.Log, std::vector<std::string>{"EditStyle TsgResources btnGoStyle2"});
  EXPECT_EQ(ctrl.Book->Root()->GetChildrenCount(), filed + 1);
}

// Custom style on a panel whose look holds a button: the panel's look and the inner button's look
// are both filed under names the hook gives, and each control's Resource follows; a default style
// keeps its own name and only opens the editor.
TEST_F(DesignMenu, WithADesignerInnerLooksTakeItsNamesAndDefaultStylesOnlyOpenItsEditor) {
  DefaultBook defaultBook;
  auto look = LoadPanelLook();
  ASSERT_NE(look, nullptr);
  test::RecordingDesignerHook hook;
  hook.Install();
  auto* panel = ctrl.Add<TsgPanel>(0, 0, 100, 50);
  panel->SetName("pnl");
  panel->SetResource("mypanel");
  ASSERT_NE(panel->StyleObject(), nullptr);
  scene::TsgControl* innerButton = InnerControl(panel->StyleObject());
  ASSERT_NE(innerButton, nullptr);
  // Gives the inner button a look before the edit, so it has one to file.
  innerButton->ApplyResource();
  ctrl.Scene->Selected = panel;
  designer.EditCustomStyle();
  EXPECT_EQ(hook.Log, (std::vector<std::string>{"UniqueName pnlStyle", "UniqueName pnl",
                                                "EditStyle TsgResources pnlStyle1"}));
  TsgObject* root = ctrl.Book->Root();
  EXPECT_NE(root->FindResource("pnlStyle1"), nullptr);
  EXPECT_NE(root->FindResource("pnl2"), nullptr);
  EXPECT_EQ(innerButton->Resource(), "pnl2");
  EXPECT_EQ(panel->Resource(), "pnlStyle1");
  // A default style keeps its own name: the designer only opens its editor.
  auto* button = ctrl.Add<TsgButton>(0, 60, 80, 24);
  ctrl.Scene->Selected = button;
  hook.Log.clear();
  designer.EditDefaultStyle();
  EXPECT_EQ(hook.Log, std::vector<std::string>{"EditStyle TsgResources ButtonStyle"});
  EXPECT_NE(root->FindResource("ButtonStyle"), nullptr);
  EXPECT_TRUE(button->Resource().empty());
}

// The list shows each button by Name or, unnamed, by class; it opens on the control passed in, and
// Up and Down move that control's tab order with the list, stopping at either end.
TEST_F(DesignMenu, TheTabOrderEditorListsByNameOrClassAndMovesBothWays) {
  auto* a = ctrl.Add<TsgButton>(0, 0, 10, 10);
  a->SetName("first");
  auto* b = ctrl.Add<TsgButton>(0, 20, 10, 10);  // no Name
  auto* c = ctrl.Add<TsgButton>(0, 40, 10, 10);
  c->SetName("third");
  auto* owner = New<classlib::TComponent>(nullptr);
  // b is the control the editor opens on, so the list starts at its row, index 1.
  auto* editor = New<TsgTabOrderEditor>(owner, b, 400.0f);
  EXPECT_EQ(editor->Window()->Text(), u"TabOrder Editor");
  EXPECT_FALSE(editor->Window()->ShowSizeGrip());
  EXPECT_FLOAT_EQ(editor->UpButton()->Position()->X(), 330);
  EXPECT_FLOAT_EQ(editor->DownButton()->Position()->Y(), 90);
  // The list's rows in order.
  auto texts = [&] {
    std::vector<std::u16string> out;
    out.reserve(static_cast<size_t>(editor->List()->Count()));
    for (int i = 0; i < editor->List()->Count(); ++i)
      out.push_back(editor->List()->ItemByIndex(i)->Text());
    return out;
  };
  EXPECT_EQ(texts(), (std::vector<std::u16string>{u"first", u"TsgButton", u"third"}));
  EXPECT_EQ(editor->List()->ItemIndex(), 1);
  editor->UpClick(nullptr);
  EXPECT_EQ(b->GetTabOrder(), 0);
  EXPECT_EQ(texts(), (std::vector<std::u16string>{u"TsgButton", u"first", u"third"}));
  EXPECT_EQ(editor->List()->ItemIndex(), 0);
  editor->UpClick(nullptr);  // already first
  EXPECT_EQ(b->GetTabOrder(), 0);
  editor->DownClick(nullptr);
  editor->DownClick(nullptr);
  // Two steps down from 0 reach 2, the last.
  EXPECT_EQ(b->GetTabOrder(), 2);
  EXPECT_EQ(texts(), (std::vector<std::u16string>{u"first", u"third", u"TsgButton"}));
  EXPECT_EQ(editor->List()->ItemIndex(), 2);
  // The editor first, then its owner.
  classlib::Free(editor);
  classlib::Free(owner);
}

// The panel's look takes the first tab position, so its buttons start at 1; the editor lists only
// the buttons, and Up stops at the first listed, never passing the look.
TEST_F(DesignMenu, AStyledParentsLookIsNoEntryAndUpPassesTheNeighbourListed) {
  ctrl.SetBook(test::FixtureBook(test::FixtureStyle("panelstyle", false)));
  auto* panel = ctrl.Add<TsgPanel>(0, 0, 200, 100);
  ASSERT_NE(panel->StyleObject(), nullptr);
  auto* a = New<TsgButton>(nullptr);
  a->SetName("a");
  auto* b = New<TsgButton>(nullptr);
  b->SetName("b");
  panel->AddObject(a);
  panel->AddObject(b);
  ASSERT_EQ(b->GetTabOrder(), 2) << "after the panel's look";
  auto* owner = New<classlib::TComponent>(nullptr);
  auto* editor = New<TsgTabOrderEditor>(owner, b, 400.0f);
  EXPECT_EQ(editor->Entries(), (std::vector<TsgVisualObject*>{a, b}));
  EXPECT_EQ(editor->List()->ItemIndex(), 1);
  editor->UpClick(nullptr);
  EXPECT_EQ(editor->Entries(), (std::vector<TsgVisualObject*>{b, a}));
  // Moved to 1, just after the look, while the list shows it first.
  EXPECT_EQ(b->GetTabOrder(), 1);
  EXPECT_EQ(editor->List()->ItemIndex(), 0);
  editor->UpClick(nullptr);  // the look stays first
  EXPECT_EQ(b->GetTabOrder(), 1);
  classlib::Free(editor);
  classlib::Free(owner);
}

}  // namespace
}  // namespace kelm::scenectrls
