// The controls' start-up table (categories in order, streaming-only
// classes, run once) and the default style book: every registered class
// resolves a style holding the parts it wires, of their classes, and those
// parts land where their controls show them (grips at their corner, vertical
// tracks standing, texts clear of their edges; no idle Margins).
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "classlib/classdef.h"
#include "classlib/sysutils.h"
#include "scene/sg_classes.h"
#include "scene/sg_control.h"
#include "scene/sg_primitives.h"
#include "scene/sg_resources.h"
#include "scene/sg_style.h"
#include "scenectrls/sg_check_boxes.h"
#include "scenectrls/sg_color_controls.h"
#include "scenectrls/sg_grid.h"
#include "scenectrls/sg_layouts.h"
#include "scenectrls/sg_list_box.h"
#include "scenectrls/sg_panels.h"
#include "scenectrls/sg_text_box.h"
#include "scenectrls/sg_registration.h"
#include "scenectrls/sg_tracks.h"
#include "scenectrls/sg_tree_view.h"
#include "ctrl_scene.h"

namespace kelm::scenectrls {
namespace {

// The table's categories with their classes, in the order listed, for the
// classes named here only (the scene core lists its own).
std::map<std::string, std::vector<std::string>> ListedControls() {
  // Keeps only the categories named below, so the scene core's own categories never enter the
  // comparison. Within each category, names are appended in the table's order. A class registered
  // twice therefore shows up twice in its vector, and the equality check against the expected map
  // catches it.
  std::map<std::string, std::vector<std::string>> listed;
  for (const scene::TsgClassCategory& entry : scene::SceneClassCategories()) {
    const std::string& name = entry.Class->ClassName();
    // A category missing from this list is dropped without notice, and would then be missing from
    // the compared map too. Any new controls category has to be added both here and to the
    // expected map.
    if (entry.Category == "Windows" || entry.Category == "Boxes" || entry.Category == "Controls" ||
        entry.Category == "Buttons" || entry.Category == "HUD" ||
        entry.Category == "Tool and Status" || entry.Category == "Layout" ||
        entry.Category == "Items" || entry.Category == "Text Edits" || entry.Category == "Lists" ||
        entry.Category == "Trees" || entry.Category == "Colors" ||
        entry.Category == "Ext. Controls" || entry.Category == "Math" ||
        entry.Category == "Compound" || entry.Category == "Grid" ||
        entry.Category == "Grid Columns")
      listed[entry.Category].push_back(name);
  }
  // The map is keyed by category name, so only the order inside a category is compared; the order
  // between categories is not.
  return listed;
}

// Expected HUD classes in registration order. AllHudClasses appends the two image-list classes and
// then the four colour classes, so the HUD row of the expected map lists 32 + 2 + 4 = 38 names in
// that sequence.
const std::vector<std::string> kHudClasses = {
    "TsgHudPanel",         "TsgHudWindow",         "TsgHudButton",       "TsgHudSpeedButton",
    "TsgHudAngleButton",   "TsgHudTrack",          "TsgHudTrackBar",     "TsgHudScrollBar",
    "TsgHudPopupBox",      "TsgHudLabel",          "TsgHudCheckBox",     "TsgHudRadioButton",
    "TsgHudGroupBox",      "TsgHudCloseButton",    "TsgHudStatusBar",    "TsgHudSizeGrip",
    "TsgHudRoundButton",   "TsgHudCornerButton",   "TsgHudCircleButton", "TsgHudTabControl",
    "TsgHudMemo",          "TsgHudListBox",        "TsgHudHorzListBox",  "TsgHudComboBox",
    "TsgHudStringListBox", "TsgHudStringComboBox", "TsgHudTextBox",      "TsgHudNumberBox",
    "TsgHudRoundTextBox",  "TsgHudSpinBox",        "TsgHudComboTextBox", "TsgHudComboTrackBar"};
// Registered by a call of their own, after the rest.
const std::vector<std::string> kImageListHudClasses = {"TsgHudImageListBox",
                                                       "TsgHudHorzImageListBox"};
// These are appended last by AllHudClasses, so they must also be registered after the image-list
// HUD classes.
const std::vector<std::string> kColorHudClasses = {"TsgHudHueTrackBar", "TsgHudAlphaTrackBar",
                                                   "TsgHudBWTrackBar", "TsgHudComboColorBox"};
// Builds the HUD category's expected order by concatenating the three lists: the main list first,
// then the image-list classes, then the colour ones. Moving a name between lists changes the
// expected order.
std::vector<std::string> AllHudClasses() {
  std::vector<std::string> all = kHudClasses;
  all.insert(all.end(), kImageListHudClasses.begin(), kImageListHudClasses.end());
  all.insert(all.end(), kColorHudClasses.begin(), kColorHudClasses.end());
  return all;
}

// Registers twice on purpose. A second call that added entries again would lengthen some category
// vector and make the map comparison fail, so registration must be idempotent.
TEST(Registration, CategoriesInTheTablesOrderOnce) {
  RegisterSceneControlClasses();
  RegisterSceneControlClasses();
  // Expected classes per category, each in the order the start-up table lists them. Unlisted
  // categories are absent because ListedControls filters them out.
  const std::map<std::string, std::vector<std::string>> want = {
      {"Windows", {"TsgBackground", "TsgSizeGrip", "TsgCloseButton"}},
      {"Boxes",
       {"TsgCheckBox", "TsgPathCheckBox", "TsgRadioButton", "TsgGroupBox", "TsgPopupBox",
        "TsgCalendarBox"}},
      {"Controls",
       {"TsgPanel", "TsgCalloutPanel", "TsgLabel", "TsgValueLabel", "TsgImageControl",
        "TsgProgressBar", "TsgTrack", "TsgScrollBar", "TsgSmallScrollBar", "TsgAniIndicator",
        "TsgExpander", "TsgTrackBar", "TsgSplitter", "TsgScrollBox", "TsgVertScrollBox",
        "TsgFramedScrollBox", "TsgFramedVertScrollBox", "TsgTabControl"}},
      {"Layout", {"TsgLayout", "TsgScaledLayout", "TsgGridLayout", "TsgSplitLayout"}},
      {"Items",
       {"TsgListBoxItem", "TsgImageListBoxItem", "TsgTabItem", "TsgHudTabItem", "TsgTreeViewItem",
        "TsgHeaderItem"}},
      {"Trees", {"TsgTreeView"}},
      {"Colors",
       {"TsgHueTrackBar", "TsgAlphaTrackBar", "TsgBWTrackBar", "TsgColorQuad", "TsgColorPicker",
        "TsgGradientEdit", "TsgColorBox", "TsgColorPanel", "TsgComboColorBox"}},
      {"Lists",
       {"TsgListBox", "TsgComboBox", "TsgStringListBox", "TsgStringComboBox", "TsgHorzListBox",
        "TsgImageListBox", "TsgHorzImageListBox"}},
      {"Text Edits",
       {"TsgTextBox", "TsgRoundTextBox", "TsgNumberBox", "TsgSpinBox", "TsgComboTextBox",
        "TsgComboTrackBar", "TsgTextBoxClearBtn", "TsgMemo", "TsgCalendarTextBox"}},
      {"Buttons",
       {"TsgButton", "TsgRoundButton", "TsgCircleButton", "TsgBitmapButton", "TsgPathButton",
        "TsgSpeedButton", "TsgCornerButton", "TsgColorButton", "TsgAngleButton",
        "TsgBitmapStateButton", "TsgPopupButton"}},
      {"Tool and Status", {"TsgStatusBar", "TsgToolBar", "TsgToolButton", "TsgToolPathButton"}},
      {"HUD", AllHudClasses()},
      {"Ext. Controls", {"TsgPhoneButton", "TsgDropTarget", "TsgImageViewer"}},
      {"Math", {"TsgPlotGrid"}},
      {"Compound",
       {"TsgCompoundTrackBar", "TsgCompoundAngleBar", "TsgCompoundTextBox", "TsgCompoundMemo",
        "TsgCompoundNumberBox", "TsgCompoundPopupBox", "TsgCompoundColorButton", "TsgCompoundImage",
        "TsgCalendar"}},
      {"Grid", {"TsgGrid", "TsgStringGrid", "TsgHeader"}},
      {"Grid Columns",
       {"TsgColumn", "TsgCheckColumn", "TsgProgressColumn", "TsgPopupColumn", "TsgImageColumn"}}};
  // A single comparison covers a missing or extra category, a missing or extra class, a class out
  // of order and a class listed twice.
  EXPECT_EQ(ListedControls(), want);
  // Streamed, never offered by the designer.
  for (const char* name : {"TsgSelectionItem", "TsgThumb", "TsgExpanderButton", "TsgScrollContent",
                           "TsgComboListBox", "TsgMemoLines", "TsgTextCell", "TsgCheckCell",
                           "TsgProgressCell", "TsgPopupCell", "TsgStringColumn"}) {
    // Each streaming-only class must resolve by name, so a stream can create it. The inner loop
    // then requires that it appears under no category at all, including the scene core's.
    EXPECT_NE(classlib::GetClass(name), nullptr) << name;
    // Scans the whole table, not just the filtered map, so listing one of these under any category
    // fails.
    for (const scene::TsgClassCategory& entry : scene::SceneClassCategories())
      EXPECT_NE(entry.Class->ClassName(), name);
  }
  // Each class offered in a category must also be found by name through GetClass, not only be
  // present in the table.
  for (const auto& [category, classes] : want)
    for (const std::string& name : classes) EXPECT_NE(classlib::GetClass(name), nullptr) << name;
}

// ---- the default book
struct PartWant {
  // Resource name looked up with FindResource in the control's applied style.
  std::string part;
  // Class the found part must inherit from. A base class such as TsgVisualObject accepts any
  // visual part.
  classlib::TClass cls;
};

// Builds an expected-parts row for each control class, creates each one under the test scene's
// root and applies its style. It then requires a style object and, for each listed part, a
// resource of that name and class.
TEST(DefaultBook, EveryControlFindsItsStyleWithItsParts) {
  // The default book must be in use before any ApplyResource below, and it is dropped again at the
  // end of the test.
  test::UseDefaultStyleBook();
  test::CtrlScene ctrl;
  // If no default style is available, nothing below can find a style, so the test stops here.
  ASSERT_NE(scene::DefaultStyle(), nullptr) << "the book did not load";
  // The loosest part class: a part listed with it only has to be a visual object of any kind.
  const classlib::TClass visual = scene::TsgVisualObject::StaticClass();
  const classlib::TClass textClass = scene::TsgText::StaticClass();
  const PartWant text{"text", textClass};
  const classlib::TClass shape = scene::TsgShape::StaticClass();
  const PartWant content{"content", scene::TsgContent::StaticClass()};
  const PartWant thumb{"thumb", TsgThumb::StaticClass()};
  // A scroll bar's style carries the tracks and buttons for both orientations, so the same list
  // serves both bar classes.
  const std::vector<PartWant> scrollBarParts = {{"htrack", TsgCustomTrack::StaticClass()},
                                                {"vtrack", TsgCustomTrack::StaticClass()},
                                                {"leftbutton", TsgCustomButton::StaticClass()},
                                                {"rightbutton", TsgCustomButton::StaticClass()},
                                                {"topbutton", TsgCustomButton::StaticClass()},
                                                {"bottombutton", TsgCustomButton::StaticClass()}};
  // Scroll boxes expect both full and small bars in each direction, plus a size grip, all in one
  // style.
  const std::vector<PartWant> scrollBoxParts = {
      {"vscrollbar", TsgScrollBar::StaticClass()},
      {"hscrollbar", TsgScrollBar::StaticClass()},
      {"vsmallscrollbar", TsgSmallScrollBar::StaticClass()},
      {"hsmallscrollbar", TsgSmallScrollBar::StaticClass()},
      {"sizegrip", TsgSizeGrip::StaticClass()},
      {"content", visual}};
  const std::vector<PartWant> memoParts = {{"vscrollbar", TsgScrollBar::StaticClass()},
                                           {"hscrollbar", TsgScrollBar::StaticClass()},
                                           {"content", visual},
                                           {"background", shape},
                                           {"selection", scene::TsgBrushObject::StaticClass()},
                                           {"foreground", scene::TsgBrushObject::StaticClass()}};
  const classlib::TClass brushObject = scene::TsgBrushObject::StaticClass();
  const std::vector<PartWant> listParts = {{"vscrollbar", TsgScrollBar::StaticClass()},
                                           {"hscrollbar", TsgScrollBar::StaticClass()},
                                           {"content", visual},
                                           {"selection", visual},
                                           {"AlternatingRowBackground", brushObject}};
  const std::vector<PartWant> textBoxParts = {{"content", scene::TsgContent::StaticClass()},
                                              {"selection", brushObject},
                                              {"foreground", brushObject}};
  // Copied from the text-box parts, so a spin box must hold every text-box part plus its two
  // buttons.
  std::vector<PartWant> spinParts = textBoxParts;
  spinParts.push_back({"minusbutton", TsgCustomButton::StaticClass()});
  spinParts.push_back({"plusbutton", TsgCustomButton::StaticClass()});
  // Same pattern: the clear-button text box holds the text-box parts plus "clearbutton".
  std::vector<PartWant> clearParts = textBoxParts;
  clearParts.push_back({"clearbutton", TsgCustomButton::StaticClass()});
  // The combo boxes, calendar box and combo colour boxes all share this single "Content" part.
  const PartWant comboContent{"Content", scene::TsgContent::StaticClass()};
  // List and image-list items share the "text" and "check" parts; image items add a "textborder"
  // shape below.
  const std::vector<PartWant> itemParts = {text, {"check", TsgCheckBox::StaticClass()}};
  std::vector<PartWant> imageItemParts = itemParts;
  imageItemParts.push_back({"textborder", shape});
  // Grids expect the list parts plus a header control, a focus part and a line fill brush.
  const std::vector<PartWant> gridParts = {{"vscrollbar", TsgScrollBar::StaticClass()},
                                           {"hscrollbar", TsgScrollBar::StaticClass()},
                                           {"content", visual},
                                           {"header", TsgHeader::StaticClass()},
                                           {"selection", visual},
                                           {"focus", visual},
                                           {"AlternatingRowBackground", brushObject},
                                           {"LineFill", brushObject}};
  // One row per class. An empty vector still requires the control to find a style (checked at the
  // StyleObject assertion), just no named parts.
  const std::map<std::string, std::vector<PartWant>> table = {
      {"TsgListBox", listParts},
      {"TsgHorzListBox", listParts},
      {"TsgStringListBox", listParts},
      {"TsgComboListBox", listParts},
      {"TsgHudListBox", listParts},
      {"TsgHudHorzListBox", listParts},
      {"TsgHudStringListBox", listParts},
      {"TsgListBoxItem", itemParts},
      {"TsgImageListBox", listParts},
      {"TsgHorzImageListBox", listParts},
      {"TsgHudImageListBox", listParts},
      {"TsgHudHorzImageListBox", listParts},
      {"TsgImageListBoxItem", imageItemParts},
      {"TsgTreeView",
       {{"vscrollbar", TsgScrollBar::StaticClass()},
        {"hscrollbar", TsgScrollBar::StaticClass()},
        {"content", visual},
        {"selection", visual}}},
      {"TsgTreeViewItem",
       {text, {"check", TsgCheckBox::StaticClass()}, {"button", TsgCustomButton::StaticClass()}}},
      {"TsgComboBox", {comboContent}},
      {"TsgComboColorBox", {comboContent}},
      {"TsgHudComboColorBox", {comboContent}},
      {"TsgHueTrackBar", {thumb, {"background", scene::TsgShape::StaticClass()}}},
      {"TsgAlphaTrackBar", {thumb, {"background", scene::TsgShape::StaticClass()}}},
      {"TsgBWTrackBar", {thumb, {"background", scene::TsgShape::StaticClass()}}},
      {"TsgHudHueTrackBar", {thumb, {"background", scene::TsgShape::StaticClass()}}},
      {"TsgHudBWTrackBar", {thumb, {"background", scene::TsgShape::StaticClass()}}},
      {"TsgStringComboBox", {comboContent}},
      {"TsgHudComboBox", {comboContent}},
      {"TsgHudStringComboBox", {comboContent}},
      {"TsgTextBox", textBoxParts},
      {"TsgRoundTextBox", textBoxParts},
      {"TsgNumberBox", textBoxParts},
      {"TsgSpinBox", spinParts},
      {"TsgTextBoxClearBtn", clearParts},
      {"TsgComboTextBox", textBoxParts},
      {"TsgComboTrackBar", textBoxParts},
      {"TsgHudTextBox", textBoxParts},
      {"TsgHudRoundTextBox", textBoxParts},
      {"TsgHudNumberBox", textBoxParts},
      {"TsgHudSpinBox", spinParts},
      {"TsgHudComboTextBox", textBoxParts},
      {"TsgHudComboTrackBar", textBoxParts},
      {"TsgButton", {text}},
      {"TsgRoundButton", {text}},
      {"TsgCircleButton", {text}},
      {"TsgPopupButton", {text}},
      {"TsgSpeedButton", {text}},
      {"TsgExpanderButton", {}},
      {"TsgCloseButton", {}},
      {"TsgLabel", {text}},
      {"TsgValueLabel", {text}},
      {"TsgCheckBox", {text}},
      {"TsgPathCheckBox", {text, {"checkmark", scene::TsgPath::StaticClass()}}},
      {"TsgRadioButton", {text}},
      {"TsgGroupBox", {text, {"content", scene::TsgContent::StaticClass()}}},
      {"TsgPopupBox", {text}},
      {"TsgThumb", {}},
      {"TsgTrack", {thumb}},
      {"TsgTrackBar", {thumb, {"background", scene::TsgShape::StaticClass()}}},
      {"TsgScrollBar", scrollBarParts},
      {"TsgSmallScrollBar", scrollBarParts},
      {"TsgProgressBar",
       {{"htrack", visual}, {"hindicator", visual}, {"vtrack", visual}, {"vindicator", visual}}},
      {"TsgAngleButton", {{"tick", visual}, {"tracktext", textClass}, {"text", textClass}}},
      {"TsgPanel", {content}},
      {"TsgCalloutPanel", {{"Backgound", scene::TsgCalloutRectangle::StaticClass()}, content}},
      {"TsgStatusBar", {{"sizegrip", TsgSizeGrip::StaticClass()}, content}},
      {"TsgToolBar", {content}},
      {"TsgSizeGrip", {}},
      {"TsgScrollBox", scrollBoxParts},
      {"TsgVertScrollBox", scrollBoxParts},
      {"TsgFramedScrollBox", scrollBoxParts},
      {"TsgFramedVertScrollBox", scrollBoxParts},
      {"TsgTabControl", {{"background", visual}}},
      {"TsgHudTabControl", {{"background", visual}}},
      {"TsgTabItem", {text}},
      {"TsgHudTabItem", {text}},
      {"TsgMemo", memoParts},
      {"TsgHudMemo", memoParts},
      {"TsgBitmapButton", {{"image", scene::TsgImage::StaticClass()}, text}},
      {"TsgToolButton", {{"image", scene::TsgImage::StaticClass()}, text}},
      {"TsgPathButton", {{"pathowner", visual}, {"path", scene::TsgPath::StaticClass()}, text}},
      {"TsgToolPathButton", {{"pathowner", visual}, {"path", scene::TsgPath::StaticClass()}, text}},
      {"TsgColorButton", {{"fill", shape}}},
      {"TsgCornerButton", {{"Background", scene::TsgRectangle::StaticClass()}, text}},
      {"TsgHudCornerButton", {{"Background", scene::TsgRectangle::StaticClass()}, text}},
      {"TsgBitmapStateButton", {}},
      {"TsgSplitter", {{"grip", visual}}},
      {"TsgExpander",
       {{"button", TsgCustomButton::StaticClass()},
        {"checkbox", TsgCheckBox::StaticClass()},
        text}},
      {"TsgImageControl", {{"image", scene::TsgImage::StaticClass()}}},
      {"TsgAniIndicator", {}},
      {"TsgGrid", gridParts},
      {"TsgStringGrid", gridParts},
      {"TsgHeader", {{"background", shape}}},
      {"TsgHeaderItem", {{"Background", scene::TsgRectangle::StaticClass()}, text}},
      {"TsgHudWindow",
       {{"back", shape},
        {"stroke", shape},
        {"caption", visual},
        text,
        {"close", TsgCloseButton::StaticClass()},
        {"sizegrip", TsgSizeGrip::StaticClass()},
        content}},
      // The calendar, its boxes, the extra controls and the compound editors.
      {"TsgCalendar", {{"background", shape}}},
      {"TsgCalendarBox", {comboContent}},
      {"TsgCalendarTextBox", textBoxParts},
      {"TsgPhoneButton", {{"background", shape}, {"image", scene::TsgImage::StaticClass()}, text}},
      {"TsgDropTarget", {text}},
      {"TsgImageViewer", scrollBoxParts},
      {"TsgCompoundTrackBar", {}},
      {"TsgCompoundAngleBar", {}},
      {"TsgCompoundTextBox", {}},
      {"TsgCompoundMemo", {}},
      {"TsgCompoundNumberBox", {}},
      {"TsgCompoundPopupBox", {}},
      {"TsgCompoundColorButton", {}},
      {"TsgCompoundImage", {}},
  };
  // Every registered control has its row: a class added to the start-up
  // table without one fails here. A HUD class without a row of its own
  // wires its base's parts, so its style must hold them too. The background
  // is the scene's root, painted by its own fill.
  // The colour controls paint themselves from their own bitmaps: they have
  // no style to find.
  const std::set<std::string> selfPainted = {"TsgColorQuad", "TsgColorPicker", "TsgGradientEdit",
                                             "TsgColorBox", "TsgColorPanel"};
  // Columns only hold their cells and draw nothing: no style of their own.
  const std::set<std::string> columns = {"TsgColumn", "TsgCheckColumn", "TsgProgressColumn",
                                         "TsgPopupColumn", "TsgImageColumn"};
  // Registration must have run so that GetClass resolves the listed names before the rows are
  // completed.
  RegisterSceneControlClasses();
  // Works on a copy so HUD fallbacks are added to rows while base lookups still read the unchanged
  // table.
  std::map<std::string, std::vector<PartWant>> rows = table;
  for (const auto& [category, names] : ListedControls())
    for (const std::string& name : names) {
      // A name that does not resolve is skipped here; the registration test already requires each
      // listed name to resolve.
      classlib::TClass cls = classlib::GetClass(name);
      // Skips non-controls, the background, classes that already have a row, the self-painted
      // colour controls and the grid columns.
      if (!cls || !cls->InheritsFrom(scene::TsgControl::StaticClass()) || name == "TsgBackground" ||
          rows.count(name) || selfPainted.count(name) || columns.count(name))
        continue;
      // Looks up only the direct parent, and only in table. A HUD class whose parent has no row of
      // its own fails, and so does any non-HUD class without a row.
      auto base = table.find(cls->ClassParent()->ClassName());
      if (category == "HUD" && base != table.end())
        rows[name] = base->second;
      else
        ADD_FAILURE() << category << ": " << name << " has no row";
    }
  // Rows are visited in class-name order because rows is a std::map.
  for (const auto& [name, parts] : rows) {
    SCOPED_TRACE(name);
    classlib::TClass cls = classlib::GetClass(name);
    ASSERT_NE(cls, nullptr);
    // Creating by class reference exercises the registered class itself. A class that is not a
    // control fails the next assertion.
    auto* control = dynamic_cast<scene::TsgControl*>(cls->Create(nullptr));
    ASSERT_NE(control, nullptr);
    // Attached to the test scene's root before the style is applied, the same order add() uses in
    // the last test.
    ctrl.Root->AddObject(control);
    control->ApplyResource();
    // Required even for rows with no parts, so each of these classes must resolve some style in
    // the book.
    ASSERT_NE(control->StyleObject(), nullptr);
    for (const PartWant& p : parts) {
      // Searches the control's applied style for the named part.
      scene::TsgObject* found = control->FindResource(p.part);
      ASSERT_NE(found, nullptr) << p.part;
      // The part only has to inherit from the expected class, so a more derived part class also
      // passes.
      EXPECT_TRUE(found->InheritsFrom(p.cls)) << p.part;
    }
    // Each control is freed before the next class is made, so only one test control is on the root
    // at a time.
    classlib::Free(control);
  }
  // Restores the scene to no default book for later tests.
  test::DropDefaultStyleBook();
}

// Each HUD class must either name a style beginning "hud" through its Resource, or find a style
// named after its class. TsgHudSpeedButton is the exception: it must have no style of its own and
// rely on its parent's.
TEST(DefaultBook, EveryHudClassButTheSpeedButtonHasAStyleOfItsOwn) {
  test::UseDefaultStyleBook();
  RegisterSceneControlClasses();
  scene::TsgObject* book = scene::DefaultStyle();
  ASSERT_NE(book, nullptr);
  for (const std::string& name : AllHudClasses()) {
    classlib::TClass cls = classlib::GetClass(name);
    ASSERT_NE(cls, nullptr) << name;
    // A class that names its style by Resource finds that one.
    auto* control = dynamic_cast<scene::TsgControl*>(cls->Create(nullptr));
    ASSERT_NE(control, nullptr) << name;
    // Only the Resource string is kept; the temporary control is freed right away.
    const std::string resource = control->Resource();
    classlib::Free(control);
    // An explicit Resource bypasses the class-name lookup, so the own-style rule below is not
    // applied to such classes.
    if (!resource.empty()) {
      // Names compare without case ("HudListBoxStyle").
      EXPECT_TRUE(classlib::SameText(resource.substr(0, 3), "hud")) << name;
      // The named style must exist in the book itself.
      EXPECT_NE(book->FindResource(resource), nullptr) << name;
      continue;
    }
    // Names compare without case ("hudCloseButtonStyle").
    const bool own = book->FindResource(scene::TsgControl::StyleNameOf(cls)) != nullptr;
    // EXPECT_EQ makes both directions fail: a HUD class missing its own style, or
    // TsgHudSpeedButton gaining one.
    EXPECT_EQ(own, name != "TsgHudSpeedButton") << name;
    // Without one, the base's style serves.
    EXPECT_NE(book->FindResource(scene::TsgControl::StyleNameOf(cls->ClassParent())), nullptr)
        << name;
  }
  // Drops the book as the other tests do.
  test::DropDefaultStyleBook();
}

// ---- where the book's parts land

bool AtCorner(scene::TsgAlign a) {
  // Only these three count as corners. vaTopLeft and every other alignment are not checked as
  // corner parts.
  return a == scene::vaTopRight || a == scene::vaBottomLeft || a == scene::vaBottomRight;
}

// Every visual object of the book below root, with the style it belongs to.
void WalkBook(scene::TsgObject* obj, const std::string& style,
              const std::function<void(scene::TsgVisualObject*, const std::string&)>& visit) {
  // Depth-first over the book's children. At the top level (empty style) each child's ResourceName
  // becomes the owner passed to all its descendants. For example, a top-level "windowstyle" gives
  // that name to each part inside it. An empty top-level name leaves the owner empty, so the next
  // level names it.
  for (int i = 0; i < obj->GetChildrenCount(); ++i) {
    scene::TsgObject* child = obj->GetChild(i);
    const std::string owner = style.empty() ? child->ResourceName() : style;
    // Non-visual children are not visited but are still descended into, so visual parts below them
    // are reached.
    if (scene::TsgVisualObject* v = child->Visual()) visit(v, owner);
    WalkBook(child, owner, visit);
  }
}

// Builds controls at fixed sizes and checks where each named part lands, both as styled and after
// a resize. It then walks the whole book for corner parts no row covered and for Margins on parts
// with no aligned children.
TEST(DefaultBook, PartsLandWhereTheirControlsShowThem) {
  test::UseDefaultStyleBook();
  RegisterSceneControlClasses();
  test::CtrlScene ctrl;
  ASSERT_NE(scene::DefaultStyle(), nullptr);
  // Three kinds of placement: pinned to a corner, a standing (vertical) strip, or text inset from
  // both sides.
  enum class TWant { AtItsCorner, TallerThanWide, ClearOfLeftAndRight };
  struct TRow {
    const char* style;
    // Makes the control at (x, y, w, h) and answers the one whose style
    // holds the part.
    std::function<scene::TsgControl*(float, float, float, float)> make;
    // Part looked up in the style of the control returned by make, not necessarily the one
    // created.
    const char* part;
    TWant want;
    // Size handed to make; every control is placed at (20, 30).
    float w, h;
  };
  // Sets bounds, attaches to the root, then applies the style. It returns the same pointer type it
  // was given, so callers can use class-specific setters afterwards.
  auto add = [&ctrl](auto* c, float x, float y, float w, float h) {
    c->SetBounds(x, y, w, h);
    ctrl.Root->AddObject(c);
    c->ApplyResource();
    return c;
  };
  // Switches to vertical only after the style is applied, so the check below requires the styled
  // parts to follow an orientation change made later.
  auto vertical = [add](auto* bar, float x, float y, float w, float h) -> scene::TsgControl* {
    add(bar, x, y, w, h);
    bar->SetOrientation(sgVertical);
    return bar;
  };
  // The two "trackbarstyle" rows check the same style through a standalone bar and through the bar
  // inside a colour panel.
  const std::vector<TRow> rows = {
      {"windowstyle",
       [add](float x, float y, float w, float h) {
         return add(classlib::New<TsgWindow>(nullptr), x, y, w, h);
       },
       "sizegrip", TWant::AtItsCorner, 300, 200},
      {"hudwindowstyle",
       [add](float x, float y, float w, float h) {
         return add(classlib::New<TsgHudWindow>(nullptr), x, y, w, h);
       },
       "sizegrip", TWant::AtItsCorner, 260, 180},
      {"scrollboxstyle",
       [add](float x, float y, float w, float h) {
         auto* box = add(classlib::New<TsgScrollBox>(nullptr), x, y, w, h);
         // The grip is switched on explicitly so the part can pass the Visible check.
         box->SetShowSizeGrip(true);
         return box;
       },
       "sizegrip", TWant::AtItsCorner, 240, 160},
      {"framedscrollboxstyle",
       [add](float x, float y, float w, float h) {
         auto* box = add(classlib::New<TsgFramedScrollBox>(nullptr), x, y, w, h);
         box->SetShowSizeGrip(true);
         return box;
       },
       "sizegrip", TWant::AtItsCorner, 180, 220},
      {"trackbarstyle",
       [vertical](float x, float y, float w, float h) {
         return vertical(classlib::New<TsgTrackBar>(nullptr), x, y, w, h);
       },
       "background", TWant::TallerThanWide, 15, 120},
      {"hudtrackbarstyle",
       [vertical](float x, float y, float w, float h) {
         return vertical(classlib::New<TsgHudTrackBar>(nullptr), x, y, w, h);
       },
       "background", TWant::TallerThanWide, 15, 120},
      {"trackbarstyle",
       [add](float x, float y, float w, float h) -> scene::TsgControl* {
         // Returns the panel's hue bar rather than the panel. The bar's size comes from the
         // panel's layout, not from the 150 x 150 passed in.
         return add(classlib::New<TsgColorPanel>(nullptr), x, y, w, h)->HueBar();
       },
       "background", TWant::TallerThanWide, 150, 150},
      {"headeritemstyle",
       [add](float x, float y, float w, float h) {
         return add(classlib::New<TsgHeaderItem>(nullptr), x, y, w, h);
       },
       "text", TWant::ClearOfLeftAndRight, 80, 20},
  };
  // Style names whose corner part was verified; the book walk below requires each corner-aligned
  // part to belong to one of these.
  std::set<std::string> cornersChecked;
  for (const TRow& row : rows) {
    SCOPED_TRACE(std::string(row.style) + " " + row.part);
    scene::TsgControl* control = row.make(20, 30, row.w, row.h);
    ASSERT_NE(control->StyleObject(), nullptr);
    // A part that is missing or not visual stops this row.
    auto* part = dynamic_cast<scene::TsgVisualObject*>(control->FindResource(row.part));
    ASSERT_NE(part, nullptr);
    // As styled, and again after the control grew along the part's
    // length: the corner kinds follow a change of size, so both must hold.
    const float growW = row.want == TWant::TallerThanWide ? 0 : 37;
    const float growH = row.want == TWant::ClearOfLeftAndRight ? 0 : 41;
    for (int pass = 0; pass < 2; ++pass) {
      // The second pass keeps the position and enlarges the size, so a part that failed to follow
      // the resize would miss the edges.
      if (pass == 1)
        control->SetBounds(control->Position()->X(), control->Position()->Y(),
                           control->Width() + growW, control->Height() + growH);
      // Both rectangles are absolute, so the control's offset of (20, 30) cancels out in the
      // comparisons.
      const scene::TsgRect box = control->GetAbsoluteRect(), r = part->GetAbsoluteRect();
      const std::string where = scene::sgRectToStr(r) + " in " + scene::sgRectToStr(box);
      EXPECT_TRUE(part->Visible()) << where;
      switch (row.want) {
        case TWant::AtItsCorner:
          cornersChecked.insert(row.style);
          // Stops this row if the part is not corner-aligned, since the edge checks assume a
          // corner.
          ASSERT_TRUE(AtCorner(part->Align()));
          // The right edge is checked for top-right and bottom-right, the bottom edge for
          // bottom-left and bottom-right, each within 0.01.
          if (part->Align() != scene::vaBottomLeft) {
            EXPECT_NEAR(r.Right, box.Right, 0.01) << where;
          }
          if (part->Align() != scene::vaTopRight) {
            EXPECT_NEAR(r.Bottom, box.Bottom, 0.01) << where;
          }
          break;
        case TWant::TallerThanWide:
          // Height must exceed four times the width. For example, a part 15 wide needs more than
          // 60 in height, which the 120-tall bars allow.
          EXPECT_GT(r.Bottom - r.Top, 4 * (r.Right - r.Left)) << where;
          // A zero-width strip would pass the ratio trivially, so width must also be positive.
          EXPECT_GT(r.Right - r.Left, 0) << where;
          EXPECT_GE(r.Left, box.Left) << where;
          EXPECT_LE(r.Right, box.Right) << where;
          break;
        case TWant::ClearOfLeftAndRight:
          // Strict inequalities: text touching either side of its box fails.
          EXPECT_GT(r.Left, box.Left) << where;
          EXPECT_LT(r.Right, box.Right) << where;
          break;
      }
    }
  }

  // The rows cover every corner part the book has; and a part without
  // aligned children of its own (a content part hosts its control's) has
  // no use for Margins: room kept clear around it is Padding.
  WalkBook(scene::DefaultStyle(), {}, [&](scene::TsgVisualObject* v, const std::string& style) {
    // A corner-aligned part in any style without a corner row fails, so adding a grip to a new
    // style needs a row above.
    if (AtCorner(v->Align())) {
      EXPECT_EQ(cornersChecked.count(style), 1U) << style << ": a corner part no row checks";
    }
    // All-zero Margins are allowed anywhere; only non-zero ones are checked.
    const scene::TsgRect m = v->Margins()->GetRect();
    // Content parts are exempt because they host their control's own aligned children.
    if ((m.Left == 0 && m.Top == 0 && m.Right == 0 && m.Bottom == 0) ||
        dynamic_cast<scene::TsgContent*>(v))
      return;
    // A child counts as aligned when its alignment is anything other than none or top-left, so
    // only such children justify Margins on this part.
    bool aligned = false;
    for (int i = 0; i < v->GetChildrenCount(); ++i)
      if (scene::TsgVisualObject* c = v->GetChild(i)->Visual())
        aligned |= c->Align() != scene::vaNone && c->Align() != scene::vaTopLeft;
    EXPECT_TRUE(aligned) << style << ": Margins on " << v->ClassName() << " \"" << v->ResourceName()
                         << "\", which has no aligned children";
  });
  // Drops the book so later tests start without it.
  test::DropDefaultStyleBook();
}

}  // namespace
}  // namespace kelm::scenectrls
