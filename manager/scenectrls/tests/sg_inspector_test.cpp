// The object inspector on a fake scene: what it lists (sorted, hidden by
// name at every level, no read-only rows, events at the top only, a
// cycle entered once), edits through the text box and the popup box (text
// that is no number yet leaves everything alone), the editor's place, the
// key table, a text box committing before the selection moves, and
// freeing the inspected object.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "classlib/classdef.h"
#include "scene/sg_classes.h"
#include "scene/sg_primitives.h"
#include "scenectrls/sg_dialogs.h"
#include "scenectrls/sg_inspector.h"
#include "scenectrls/sg_registration.h"
#include "ctrl_scene.h"

namespace kelm::scenectrls {

enum class TInspectedMood { imCalm, imBusy, imGone };
const classlib::TTypeInfo TypeInfo_TInspectedMood =
    classlib::EnumTypeInfo("TInspectedMood", {"imCalm", "imBusy", "imGone"});

// A value object of the inspected component; Back may point anywhere,
// the component itself included.
class TInspectedPart : public classlib::TPersistent {
  CL_DECLARE_CLASS(TInspectedPart, TPersistent)
 public:
  TInspectedPart() = default;
  int32_t Size = 3;
  int32_t Secret = 0;
  classlib::TComponent* Back = nullptr;
  classlib::TNotifyEvent OnPart;
};

CL_CLASS(TInspectedPart) {
  c.Int("Size", &TInspectedPart::Size, &TInspectedPart::Size);
  c.Int("Secret", &TInspectedPart::Secret, &TInspectedPart::Secret);
  c.Object("Back", &TInspectedPart::Back, &TInspectedPart::Back);
  c.Event("OnPart", &TInspectedPart::OnPart, &TInspectedPart::OnPart);
}

class TInspected : public classlib::TComponent {
  CL_DECLARE_CLASS(TInspected, TComponent)
 public:
  explicit TInspected(classlib::TComponent* AOwner) : TComponent(AOwner) {}
  ~TInspected() override { classlib::Free(Part); }
  int32_t Zeta = 7, Alpha = 1, Fixed = 5, Secret = 9;
  TInspectedMood Mood = TInspectedMood::imBusy;
  double Ratio = 0.5;
  std::string Title = "first";
  std::u16string Caption = u"wide";
  TInspectedPart* Part = classlib::New<TInspectedPart>();
  scene::TsgObject* Target = nullptr;
  classlib::TNotifyEvent OnPing;
  int32_t GetFixed() const { return Fixed; }
};

CL_CLASS(TInspected) {
  c.Int("Zeta", &TInspected::Zeta, &TInspected::Zeta);
  c.Int("alpha", &TInspected::Alpha, &TInspected::Alpha);
  c.Int("Fixed", &TInspected::GetFixed, nullptr);
  c.Int("Secret", &TInspected::Secret, &TInspected::Secret);
  c.Enum("Mood", &TInspected::Mood, &TInspected::Mood, &TypeInfo_TInspectedMood);
  c.Float("Ratio", &TInspected::Ratio, &TInspected::Ratio);
  c.Str("Title", &TInspected::Title, &TInspected::Title);
  c.WStr("Caption", &TInspected::Caption, &TInspected::Caption);
  c.Object("Part", &TInspected::Part, &TInspected::Part);
  c.Object("Target", &TInspected::Target, &TInspected::Target);
  c.Event("OnPing", &TInspected::OnPing, &TInspected::OnPing);
}

namespace {

using classlib::New;
using test::CtrlScene;

class Inspector : public ::testing::Test {
 protected:
  void SetUp() override {
    test::UseDefaultStyleBook();
    ctrl.SetBook(test::FixtureBook(""));
    inspector = ctrl.Add<TsgInspector>(0, 0, 300, 200);
    inspector->Animated = false;
    inspector->DisabledProperties()->Add("Name");
    inspector->DisabledProperties()->Add("Tag");
    inspector->DisabledProperties()->Add("Secret");
    inspected = New<TInspected>(nullptr);
  }
  void TearDown() override {
    classlib::Free(inspected);
    test::DropDefaultStyleBook();
  }

  // The names of the rows under parent (the top when none), in order.
  std::vector<std::string> Rows(scene::TsgObject* parent = nullptr) {
    if (!parent) parent = inspector->Content();
    std::vector<std::string> names;
    for (int i = 0; i < parent->GetChildrenCount(); ++i)
      if (auto* item = dynamic_cast<TsgTreeViewItem*>(parent->GetChild(i)))
        names.push_back(classlib::WideToUtf8(item->Text()));
    return names;
  }
  std::u16string LabelOf(const std::string& path) {
    TsgTreeViewItem* row = inspector->FindRow(path);
    EXPECT_NE(row, nullptr) << path;
    return row ? inspector->RowOf(row)->Label->Text() : u"?";
  }
  void Select(const std::string& path) {
    TsgTreeViewItem* row = inspector->FindRow(path);
    ASSERT_NE(row, nullptr) << path;
    inspector->SetSelected(row);
  }
  static void Type(TsgCustomTextBox* box, const std::u16string& text) {
    for (char16_t ch : text) {
      uint16_t key = 0;
      box->KeyDown(key, ch, test::kNone);
    }
  }
  static void Backspace(TsgCustomTextBox* box) {
    uint16_t key = 8;
    char16_t ch = 0;
    box->KeyDown(key, ch, test::kNone);
  }

  // The names OnChangeProperty reports from now on, in order.
  std::vector<std::string>& RecordChanges() {
    inspector->OnChangeProperty = classlib::EventOf<&ChangeRecorder::Changed>(&recorder);
    return recorder.names;
  }

  struct ChangeRecorder : classlib::TObject {
    std::vector<std::string> names;
    void Changed(classlib::TObject*, const std::string& name) { names.push_back(name); }
  };
  ChangeRecorder recorder;  // outlives the scene and its inspector
  CtrlScene ctrl;
  TsgInspector* inspector = nullptr;
  TInspected* inspected = nullptr;
};

TEST_F(Inspector, ListsWritablePropertiesSortedHidingNamesAtEveryLevel) {
  inspected->Part->Back = inspected;
  auto* target = New<scene::TsgObject>(nullptr);
  target->SetName("target1");
  inspected->Target = target;
  inspector->SetSelectedObject(inspected);
  // Fixed has no setter; Name, Tag and Secret are disabled; no events yet.
  EXPECT_EQ(Rows(), (std::vector<std::string>{"alpha", "Caption", "Mood", "Part", "Ratio", "Target",
                                              "Title", "Zeta"}));
  // The value object's rows under its class name, Secret hidden there too;
  // its Back leads to the inspected component, already on the way down:
  // listed by class, not entered again.
  TsgTreeViewItem* part = inspector->FindRow("Part");
  ASSERT_NE(part, nullptr);
  EXPECT_FALSE(part->IsExpanded());
  EXPECT_EQ(LabelOf("Part"), u"TInspectedPart");
  EXPECT_EQ(Rows(part), (std::vector<std::string>{"Back", "Size"}));
  EXPECT_EQ(LabelOf("Part.Back"), u"TInspected");
  EXPECT_TRUE(Rows(inspector->FindRow("Part.Back")).empty());

  // Each kind's label.
  EXPECT_EQ(LabelOf("alpha"), u"1");
  EXPECT_EQ(LabelOf("Mood"), u"imBusy");
  EXPECT_EQ(LabelOf("Ratio"), u"0.5");
  EXPECT_EQ(LabelOf("Title"), u"first");
  EXPECT_EQ(LabelOf("Caption"), u"wide");
  EXPECT_EQ(LabelOf("Target"), u"target1");
  EXPECT_EQ(LabelOf("Part.Size"), u"3");
  // A scene object without a name shows its resource name.
  target->SetName("");
  target->SetResourceName("res1");
  inspector->Rebuild();
  EXPECT_EQ(LabelOf("Target"), u"res1");

  // Rows and labels are locked and never stored.
  TsgTreeViewItem* zeta = inspector->FindRow("Zeta");
  ASSERT_NE(zeta, nullptr);
  EXPECT_TRUE(zeta->Locked());
  EXPECT_FALSE(zeta->Stored());
  EXPECT_TRUE(inspector->RowOf(zeta)->Label->Locked());
  EXPECT_FALSE(inspector->RowOf(zeta)->Label->Stored());
  EXPECT_EQ(inspector->RowOf(zeta)->Label->Resource(), "inspectorEditor");

  // Events: only the inspected component's own, never OnPart.
  inspector->SetShowEvents(true);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"alpha", "Caption", "Mood", "OnPing", "Part", "Ratio",
                                              "Target", "Title", "Zeta"}));
  EXPECT_EQ(Rows(inspector->FindRow("Part")), (std::vector<std::string>{"Back", "Size"}));
  inspector->SetShowProperties(false);
  EXPECT_EQ(Rows(), std::vector<std::string>{"OnPing"});
  classlib::Free(target);
}

TEST_F(Inspector, TwoObjectsNamingEachOtherAreEachListedOnce) {
  auto* other = New<TInspected>(nullptr);
  inspected->Part->Back = other;
  other->Part->Back = inspected;
  inspector->SetSelectedObject(inspected);
  // inspected > Part > Back (other) > Part > Back (inspected: on the path).
  EXPECT_EQ(LabelOf("Part.Back.Part.Back"), u"TInspected");
  EXPECT_TRUE(Rows(inspector->FindRow("Part.Back.Part.Back")).empty());
  EXPECT_EQ(inspector->FindRow("Part.Back.Part.Back.Part"), nullptr);
  classlib::Free(other);
}

TEST_F(Inspector, TypingAnIntegerWritesAndRelabelsTextThatIsNoNumberChangesNothing) {
  inspector->SetSelectedObject(inspected);
  std::vector<std::string>& changed = RecordChanges();
  Select("Zeta");
  TsgTextBox* box = inspector->TextEditor();
  ASSERT_EQ(inspector->CurrentEditor(), box);
  EXPECT_EQ(box->Text(), u"7");
  EXPECT_EQ(ctrl.Scene->Focused, box);
  EXPECT_FALSE(inspector->RowOf(inspector->FindRow("Zeta"))->Label->Visible())
      << "the editor covers the label";

  box->SelectAll();
  Type(box, u"42");
  EXPECT_EQ(inspected->Zeta, 42);
  EXPECT_EQ(LabelOf("Zeta"), u"42");
  EXPECT_EQ(changed, (std::vector<std::string>{"Zeta", "Zeta"}));

  // On the way to "-5" and back: "", "-" are no numbers and change nothing.
  changed.clear();
  Backspace(box);
  Backspace(box);
  EXPECT_EQ(box->Text(), u"");
  Type(box, u"-");
  EXPECT_EQ(inspected->Zeta, 4);
  EXPECT_EQ(LabelOf("Zeta"), u"4");
  Backspace(box);
  EXPECT_EQ(inspected->Zeta, 4);
  Type(box, u"-5");
  EXPECT_EQ(inspected->Zeta, -5);
  EXPECT_EQ(LabelOf("Zeta"), u"-5");
  EXPECT_EQ(changed, (std::vector<std::string>{"Zeta", "Zeta"})) << "4, then -5";

  // A float: "1e" is not yet one.
  Select("Ratio");
  ASSERT_EQ(inspector->CurrentEditor(), box);
  box->SetTextProp(u"1e");
  EXPECT_DOUBLE_EQ(inspected->Ratio, 0.5);
  EXPECT_EQ(LabelOf("Ratio"), u"0.5");
  box->SetTextProp(u"1e2");
  EXPECT_DOUBLE_EQ(inspected->Ratio, 100);
  EXPECT_EQ(LabelOf("Ratio"), u"1e2");

  // A string row starts all selected.
  Select("Title");
  EXPECT_EQ(box->SelText(), u"first");
  Type(box, u"x");
  EXPECT_EQ(inspected->Title, "x");
}

TEST_F(Inspector, AnEnumerationThroughThePopupBox) {
  inspector->SetSelectedObject(inspected);
  Select("Mood");
  TsgPopupBox* popup = inspector->PopupEditor();
  ASSERT_EQ(inspector->CurrentEditor(), popup);
  EXPECT_FALSE(static_cast<scene::TsgVisualObject*>(inspector->TextEditor())->Visible());
  EXPECT_EQ(popup->Items()->Count(), 3);
  EXPECT_EQ(popup->Items()->Get(2), u"imGone");
  EXPECT_EQ(popup->ItemIndex(), 1);
  ctrl.Menu.Choose = 2;
  popup->Click();
  EXPECT_EQ(inspected->Mood, TInspectedMood::imGone);
  EXPECT_EQ(LabelOf("Mood"), u"imGone");
  // A value object without an editor of its own gets none.
  Select("Part");
  EXPECT_EQ(inspector->CurrentEditor(), nullptr);
  EXPECT_TRUE(inspector->RowOf(inspector->FindRow("Mood"))->Label->Visible())
      << "the label shows again once the editor leaves it";
}

TEST_F(Inspector, EditorsParkedUnstoredAndPlacedOverTheRow) {
  for (scene::TsgControl* editor : {static_cast<scene::TsgControl*>(inspector->TextEditor()),
                                    static_cast<scene::TsgControl*>(inspector->PopupEditor()),
                                    static_cast<scene::TsgControl*>(inspector->ButtonEditor())}) {
    EXPECT_EQ(editor->Parent(), inspector);
    EXPECT_EQ(editor->Resource(), "inspectorEditor");
    EXPECT_FALSE(editor->Stored());
    EXPECT_FALSE(editor->Visible());
    EXPECT_FLOAT_EQ(editor->Position()->X(), TsgInspector::kParkedX);
  }
  EXPECT_EQ(inspector->ButtonEditor()->Text(), u"Edit...");
  EXPECT_FALSE(inspector->HideSelectionUnfocused);

  inspected->Part->Back = nullptr;
  inspector->SetSelectedObject(inspected);
  TsgTreeViewItem* part = inspector->FindRow("Part");
  ASSERT_NE(part, nullptr);
  part->SetIsExpanded(true);
  Select("Part.Size");
  TsgTextBox* box = inspector->TextEditor();
  TsgTreeViewItem* size = inspector->FindRow("Part.Size");
  const float rowTop = inspector->AbsoluteToLocal(size->LocalToAbsolute({0, 0})).Y;
  const float h = size->Height();
  ASSERT_GT(h, 2);
  float right = inspector->Width();
  if (scene::TsgVisualObject* area = inspector->ContentLayout())
    right = inspector->AbsoluteToLocal(area->LocalToAbsolute({area->Width(), 0})).X;
  // X = half the width plus one row height per level; one unit in from
  // the row's top and bottom and from the content's right edge.
  EXPECT_FLOAT_EQ(box->Position()->X(), 150 + h);
  EXPECT_FLOAT_EQ(box->Position()->Y(), rowTop + 1);
  EXPECT_FLOAT_EQ(box->Height(), h - 2);
  EXPECT_FLOAT_EQ(box->Width(), right - 1 - (150 + h));
  EXPECT_FLOAT_EQ(box->Opacity(), 1);

  // Scrolled so the row lies below the bottom, then above the top: out
  // of view both times.
  inspector->SetHeight(3 * h);
  inspector->Realign();
  TsgScrollBar* bar = inspector->VScrollBar();
  ASSERT_NE(bar, nullptr);
  Select("Zeta");
  ASSERT_EQ(inspector->CurrentEditor(), box);
  EXPECT_FLOAT_EQ(box->Opacity(), 1) << "scrolled into view";
  bar->SetValue(0);
  EXPECT_GT(box->Position()->Y() + box->Height(), inspector->Height());
  EXPECT_FLOAT_EQ(box->Opacity(), 0);
  Select("alpha");
  EXPECT_FLOAT_EQ(box->Opacity(), 1);
  bar->SetValue(bar->Max());
  EXPECT_LT(box->Position()->Y(), 0);
  EXPECT_FLOAT_EQ(box->Opacity(), 0);
}

TEST_F(Inspector, KeysMoveByTheFlatListAndSpareEndAndHomeToTheTextBox) {
  inspector->SetSelectedObject(inspected);
  // Flat rows: alpha, Caption, Mood, Part (collapsed), Ratio, Target,
  // Title, Zeta.
  struct Case {
    const char* from;
    uint16_t key;
    const char* to;  // the selected row after the key
    bool consumed;
  };
  const Case cases[] = {
      {"Caption", 40, "Mood", true},     {"Caption", 38, "alpha", true},
      {"alpha", 38, "alpha", true},      {"Zeta", 40, "Zeta", true},
      {"Caption", 35, "Caption", false},  // a text box keeps End
      {"Caption", 36, "Caption", false},  // and Home
      {"Mood", 35, "Zeta", true},        {"Mood", 36, "alpha", true},
      {"Mood", 65, "Mood", false},  // not in the table
  };
  for (const Case& c : cases) {
    Select(c.from);
    uint16_t key = c.key;
    inspector->DialogKey(key, test::kNone);
    const std::string now = classlib::WideToUtf8(inspector->Selected()->Text());
    EXPECT_EQ(now, c.to) << c.from << " key " << c.key;
    EXPECT_EQ(key == 0, c.consumed) << c.from << " key " << c.key;
  }
  // + and - open and close the row of a value object. Part has no editor,
  // so nothing focused answers: the keys pass.
  Select("Part");
  uint16_t key = 107;
  inspector->DialogKey(key, test::kNone);
  EXPECT_EQ(key, 107) << "no editor has the focus";
  EXPECT_FALSE(inspector->FindRow("Part")->IsExpanded());
  // From the row above, with the popup box focused, the keys act on Mood
  // (which has no rows: nothing opens) and the flat list moves.
  Select("Mood");
  key = 107;
  inspector->DialogKey(key, test::kNone);
  EXPECT_EQ(key, 0);
  // Without the editor's focus nothing moves.
  ctrl.Scene->Focused = nullptr;
  key = 40;
  inspector->DialogKey(key, test::kNone);
  EXPECT_EQ(key, 40);
  EXPECT_EQ(inspector->Selected()->Text(), u"Mood");
}

TEST_F(Inspector, PlusAndMinusOpenAndCloseTheSelectedRow) {
  // A value object row with an editor: the brush of a test shape.
  auto* shape = New<scene::TsgRectangle>(nullptr);
  inspector->DisabledProperties()->Clear();
  inspector->SetSelectedObject(shape);
  Select("Fill");
  ASSERT_EQ(inspector->CurrentEditor(), inspector->ButtonEditor());
  TsgTreeViewItem* fill = inspector->FindRow("Fill");
  EXPECT_FALSE(fill->IsExpanded());
  EXPECT_GT(fill->ChildItemCount(), 0);
  uint16_t key = 107;
  inspector->DialogKey(key, test::kNone);
  EXPECT_EQ(key, 0);
  EXPECT_TRUE(fill->IsExpanded());
  key = 109;
  inspector->DialogKey(key, test::kNone);
  EXPECT_EQ(key, 0);
  EXPECT_FALSE(fill->IsExpanded());
  classlib::Free(shape);
}

TEST_F(Inspector, EditOpensTheBrushDialogOnTheRowsBrush) {
  auto* shape = ctrl.Add<scene::TsgRectangle>(0, 0, 10, 10);
  inspector->SetSelectedObject(shape);
  std::vector<std::string>& changed = RecordChanges();
  int asked = 0;
  TsgBrushDialogEntry previous = SetBrushDialogEntry([&](scene::TsgBrush& brush, uint32_t) {
    ++asked;
    EXPECT_EQ(&brush, shape->Fill()) << "the row's own brush";
    brush.SetSolidColor(0xFF102030u);
    return true;
  });
  Select("Fill");
  ASSERT_EQ(inspector->CurrentEditor(), inspector->ButtonEditor());
  inspector->ButtonEditor()->Click();
  SetBrushDialogEntry(previous);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(shape->Fill()->SolidColor(), 0xFF102030u);
  EXPECT_EQ(changed, std::vector<std::string>{"Fill"});
  // A set shows in a text box but is not written from text: its label
  // keeps what it showed and nothing is reported.
  Select("Corners");
  ASSERT_EQ(inspector->CurrentEditor(), inspector->TextEditor());
  const std::u16string shown = LabelOf("Corners");
  const auto corners = shape->Corners();
  inspector->TextEditor()->SetTextProp(u"x");
  EXPECT_EQ(LabelOf("Corners"), shown);
  EXPECT_EQ(shape->Corners(), corners);
  EXPECT_EQ(changed, std::vector<std::string>{"Fill"});
  // A bitmap, a path or a font needs the platform's editor: without one
  // nothing opens and nothing changes.
  EXPECT_FALSE(EditValueObject(shape->Fill()->Bitmap()->Bitmap()));
  classlib::Free(shape);
}

// Names handlers of the inspected component's class for the event rows.
struct HandlerNames : test::RecordingDesignerHook {
  std::string GetMethodName(const classlib::TMethod& method) override {
    return method.Code == Ping.Code ? "Ping" : "";
  }
  classlib::TMethod GetMethod(const std::string& name) override {
    return name == "Ping" ? Ping : classlib::TMethod{};
  }
  classlib::TMethod Ping;
};

TEST_F(Inspector, EventRowsThroughTheDesignersHandlerNames) {
  struct Target : classlib::TObject {
    void Ping(classlib::TObject*) {}
  } target;
  HandlerNames names;
  const classlib::TNotifyEvent ping = classlib::EventOf<&Target::Ping>(&target);
  names.Ping = ping.ToMethod();
  inspector->SetShowEvents(true);
  inspector->SetSelectedObject(inspected);
  // Without the service the row is empty and typing assigns nothing.
  Select("OnPing");
  TsgTextBox* box = inspector->TextEditor();
  ASSERT_EQ(inspector->CurrentEditor(), box);
  EXPECT_EQ(box->Text(), u"");
  box->SetTextProp(u"Ping");
  EXPECT_FALSE(inspected->OnPing);
  EXPECT_EQ(LabelOf("OnPing"), u"");

  names.Install();
  box->SetTextProp(u"Nothing");
  EXPECT_FALSE(inspected->OnPing) << "an unknown name finds no handler";
  box->SetTextProp(u"Ping");
  EXPECT_TRUE(inspected->OnPing == ping);
  EXPECT_EQ(LabelOf("OnPing"), u"Ping");
  Select("Zeta");
  Select("OnPing");
  EXPECT_EQ(box->Text(), u"Ping") << "the assigned handler's name";
  EXPECT_EQ(box->SelText(), u"Ping");
}

TEST_F(Inspector, ATextBoxCommitsBeforeTheSelectionMoves) {
  inspector->SetSelectedObject(inspected);
  Select("Title");
  TsgTextBox* box = inspector->TextEditor();
  // Changed without its reports, as a pending edit would stand.
  box->OnChangeTracking = nullptr;
  box->SetTextProp(u"pending");
  EXPECT_EQ(inspected->Title, "first");
  Select("Caption");
  EXPECT_EQ(inspected->Title, "pending");
  EXPECT_EQ(LabelOf("Title"), u"pending");
  EXPECT_EQ(inspected->Caption, u"wide") << "the next row keeps its own value";
  EXPECT_EQ(box->Text(), u"wide");

  // Onto a row without an editor: the hidden text box reporting its lost
  // focus afterwards no longer speaks for the selected row.
  box->SetTextProp(u"later");
  Select("Part");
  EXPECT_EQ(inspected->Caption, u"later");
  EXPECT_EQ(inspector->CurrentEditor(), nullptr);
  box->KillFocus();
  EXPECT_EQ(LabelOf("Part"), u"TInspectedPart");
  EXPECT_EQ(inspected->Caption, u"later");
}

TEST_F(Inspector, FreeingTheInspectedObjectEmptiesTheInspector) {
  auto* object = ctrl.Add<scene::TsgRectangle>(0, 0, 10, 10);
  inspector->SetSelectedObject(object);
  ASSERT_FALSE(Rows().empty());
  Select("Opacity");
  ASSERT_EQ(inspector->CurrentEditor(), inspector->TextEditor());
  classlib::Free(object);
  EXPECT_EQ(inspector->SelectedObject(), nullptr);
  EXPECT_TRUE(Rows().empty());
  EXPECT_EQ(inspector->CurrentEditor(), nullptr);
  // A component of another kind too.
  inspector->SetSelectedObject(inspected);
  ASSERT_FALSE(Rows().empty());
  classlib::Free(inspected);
  inspected = nullptr;
  EXPECT_EQ(inspector->SelectedObject(), nullptr);
  EXPECT_TRUE(Rows().empty());
}

TEST_F(Inspector, RegisteredUnderDesign) {
  RegisterSceneControlClasses();
  EXPECT_EQ(classlib::GetClass("TsgInspector"), TsgInspector::StaticClass());
  bool found = false;
  for (const scene::TsgClassCategory& entry : scene::SceneClassCategories())
    found |= entry.Category == "Design" && entry.Class == TsgInspector::StaticClass();
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace kelm::scenectrls
