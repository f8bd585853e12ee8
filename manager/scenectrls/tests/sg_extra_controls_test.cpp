// The plot grid's lines on a recording canvas, the image viewer's scale,
// wheel and centring, the drop target, the bitmap button's background and
// the compound editors' labels, events and streams.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "classlib/datetime.h"
#include "classlib/streams.h"
#include "scene/sg_classes.h"
#include "scenectrls/sg_compound.h"
#include "scenectrls/sg_extra_controls.h"
#include "scenectrls/sg_registration.h"
#include "ctrl_scene.h"

namespace kelm::scenectrls {
namespace {

using test::CtrlScene;

// Every test here runs with the default style book, and the format settings, which one test
// changes, are saved and put back.
class Extras : public ::testing::Test {
 protected:
  void SetUp() override {
    test::UseDefaultStyleBook();
    // A copy of the global settings, restored in TearDown since the track-bar test sets a comma
    // separator.
    saved_ = classlib::FormatSettings();
  }
  void TearDown() override {
    classlib::FormatSettings() = saved_;
    test::DropDefaultStyleBook();
  }
  CtrlScene ctrl;

 private:
  classlib::TFormatSettings saved_;
};

// ---- plot grid
std::vector<std::string> GridLines(CtrlScene& ctrl, TsgPlotGrid* grid) {
  // Cleared first so the result holds only this Paint's calls.
  ctrl.Canvas->Calls.clear();
  grid->Paint();
  return ctrl.Canvas->Calls;
}

// The centre line first, then each step's right line before its left, at full colour on marks and
// dimmed elsewhere; horizontal lines follow the vertical ones.
TEST_F(Extras, PlotGridLinesRunOutFromTheCentreWithMarksInTheFullColour) {
  auto* grid = classlib::New<TsgPlotGrid>(nullptr);
  grid->SetBounds(0, 0, 40, 10);
  ctrl.Root->AddObject(grid);
  grid->SetMarks(2);
  // Marks take this colour as it stands; other lines show it with alpha 66 where this has FF.
  grid->LineFill()->SetSolidColor(0xFF505050u);
  // Across 40: the centre at 20 (2 thick, so half a pixel more), then
  // 5, 10 and 15 out on both sides; every second step a mark. Down 10:
  // the centre only.
  const std::vector<std::string> want = {
      "DrawLine #FF505050 (21,0) (21,10)",         "DrawLine #66505050 (25.500,0) (25.500,10)",
      "DrawLine #66505050 (15.500,0) (15.500,10)", "DrawLine #FF505050 (30.500,0) (30.500,10)",
      "DrawLine #FF505050 (10.500,0) (10.500,10)", "DrawLine #66505050 (35.500,0) (35.500,10)",
      "DrawLine #66505050 (5.500,0) (5.500,10)",   "DrawLine #FF505050 (0,6) (40,6)",
  };
  EXPECT_EQ(GridLines(ctrl, grid), want);
  // Lines take the object's absolute opacity.
  grid->SetOpacity(0.5f);
  // The recorded call carries the opacity, 0.5 here, as a trailing @0.500.
  const std::vector<std::string> faded = GridLines(ctrl, grid);
  ASSERT_FALSE(faded.empty());
  EXPECT_EQ(faded[0], "DrawLine #FF505050 (21,0) (21,10) @0.500");
  classlib::Free(grid);
}

// IsMark works on the integer step count, so step k is a mark when k is a multiple of the marks; a
// frequency of 0.1 with 10 marks puts marks at whole numbers.
TEST_F(Extras, PlotGridCountsStepsSoTenTenthsMakeAWholeMark) {
  auto* grid = classlib::New<TsgPlotGrid>(nullptr);
  grid->SetBounds(0, 0, 5, 5);
  ctrl.Root->AddObject(grid);
  grid->SetMarks(10);
  grid->SetFrequency(0.1f);
  // Steps 10 and 20 are x = 1 and 2: marks; a sum of 0.1s drifts past
  // them and would dim them.
  for (int64_t k = 1; k < 25; ++k) EXPECT_EQ(grid->IsMark(k), k % 10 == 0) << k;
  // Keeps full-colour lines that start at y 0, the vertical ones.
  std::vector<std::string> full;
  for (const std::string& call : GridLines(ctrl, grid))
    if (call.rfind("DrawLine #FF", 0) == 0 && call.find(",0) (") != std::string::npos)
      full.push_back(call);
  // The centre (3 = round(2.5) + 1 with banker's rounding: 2 + 1), then
  // the marks at 1 and 2 out on either side.
  const std::vector<std::string> want = {
      "DrawLine #FF505050 (3,0) (3,5)", "DrawLine #FF505050 (3.500,0) (3.500,5)",
      "DrawLine #FF505050 (1.500,0) (1.500,5)", "DrawLine #FF505050 (4.500,0) (4.500,5)",
      "DrawLine #FF505050 (0.500,0) (0.500,5)"};
  EXPECT_EQ(full, want);
  classlib::Free(grid);
}

// Frequency is clamped below at 0.001; each row first sets 7 so the result cannot be left over
// from the row before.
TEST_F(Extras, PlotGridFrequencyStaysAtLeastOneThousandth) {
  auto* grid = classlib::New<TsgPlotGrid>(nullptr);
  struct Row {
    float set, want;
  } rows[] = {{0, 0.001f}, {-3, 0.001f}, {0.0001f, 0.001f}, {0.001f, 0.001f}, {2.5f, 2.5f}};
  for (const Row& row : rows) {
    grid->SetFrequency(7);
    grid->SetFrequency(row.set);
    EXPECT_EQ(grid->Frequency(), row.want) << row.set;
  }
  classlib::Free(grid);
}

// ---- image viewer
class Viewers : public Extras {
 protected:
  // A 200 by 100 viewer over a bw by bh bitmap; the bitmap is freed right after SetBitmap and the
  // tests go on reading the viewer's own, and Realign lays it out before any position is checked.
  TsgImageViewer* MakeViewer(int bw, int bh) {
    auto* viewer = ctrl.Add<TsgImageViewer>(0, 0, 200, 100);
    viewer->Animated = false;
    auto* bitmap = classlib::New<scene::TsgBitmap>(bw, bh);
    viewer->SetBitmap(bitmap);
    classlib::Free(bitmap);
    viewer->Realign();
    return viewer;
  }
};

// Scale is held between 0.01 and 10; a wheel delta of 120 adds 0.04 and -240 takes 0.08, so 1 goes
// to 1.04 and then 0.96, which shows a 50-wide bitmap 48 wide; 9.99 plus 0.04 stops at 10.
TEST_F(Viewers, ScaleIsClampedAndEachWheelNotchAddsFourHundredths) {
  TsgImageViewer* viewer = MakeViewer(50, 40);
  EXPECT_EQ(viewer->Resource(), "framedscrollboxstyle");
  EXPECT_TRUE(viewer->MouseTracking);
  struct Row {
    float set, want;
  } rows[] = {{0.001f, 0.01f}, {-1, 0.01f}, {20, 10}, {10, 10}, {0.01f, 0.01f}, {2, 2}};
  for (const Row& row : rows) {
    viewer->SetBitmapScale(1);
    viewer->SetBitmapScale(row.set);
    EXPECT_EQ(viewer->BitmapScale(), row.want) << row.set;
  }
  viewer->SetBitmapScale(1);
  bool handled = false;
  viewer->MouseWheel(test::kNone, 120, handled);
  EXPECT_TRUE(handled);
  EXPECT_FLOAT_EQ(viewer->BitmapScale(), 1.04f);
  handled = false;
  viewer->MouseWheel(test::kNone, -240, handled);
  EXPECT_FLOAT_EQ(viewer->BitmapScale(), 0.96f);
  EXPECT_FLOAT_EQ(viewer->Image()->Width(), 48);
  viewer->SetBitmapScale(9.99f);
  viewer->MouseWheel(test::kNone, 120, handled);
  EXPECT_EQ(viewer->BitmapScale(), 10);
  // Without MouseScaling the wheel is the scroll box's.
  viewer->MouseScaling = false;
  handled = false;
  viewer->MouseWheel(test::kNone, 120, handled);
  EXPECT_EQ(viewer->BitmapScale(), 10);
}

// A bitmap smaller than the 198 by 98 viewport is centred: 50 by 40 sits at ((198 - 50) / 2, (98 -
// 40) / 2) = (74, 29), and at scale 2, 100 by 80, at (49, 9).
TEST_F(Viewers, ASmallerImageIsCentredAndALargerOneStartsAtTheOriginAndScrolls) {
  TsgImageViewer* viewer = MakeViewer(50, 40);
  // The framed style's viewport is 198 x 98.
  ASSERT_EQ(viewer->ContentLayout()->Width(), 198);
  EXPECT_EQ(viewer->Image()->Position()->X(), 74);
  EXPECT_EQ(viewer->Image()->Position()->Y(), 29);
  EXPECT_EQ(viewer->Image()->Width(), 50);
  EXPECT_FALSE(viewer->HScrollBar()->Enabled());
  // The background rect, once shown, takes the image's place and width.
  viewer->SetShowBackground(true);
  EXPECT_TRUE(viewer->BackgroundRect()->Visible());
  EXPECT_EQ(viewer->BackgroundRect()->Position()->X(), 74);
  EXPECT_EQ(viewer->BackgroundRect()->Width(), 50);
  // Twice as large, 100 x 80: still narrower, centred again.
  viewer->SetBitmapScale(2);
  EXPECT_EQ(viewer->Image()->Position()->X(), 49);
  EXPECT_EQ(viewer->Image()->Position()->Y(), 9);
  // A bitmap larger than the viewport starts at the origin and scrolls.
  auto* big = classlib::New<scene::TsgBitmap>(400, 300);
  viewer->SetBitmapScale(1);
  viewer->SetBitmap(big);
  classlib::Free(big);
  EXPECT_EQ(viewer->Image()->Position()->X(), 0);
  EXPECT_EQ(viewer->Image()->Position()->Y(), 0);
  EXPECT_TRUE(viewer->HScrollBar()->Enabled());
  EXPECT_TRUE(viewer->VScrollBar()->Enabled());
}

// SetData takes another viewer's bitmap, 7 by 9; a null variant leaves a 1 by 1 bitmap, not none.
TEST_F(Viewers, DataCopiesABitmapAndNullEmptiesIt) {
  TsgImageViewer* viewer = MakeViewer(50, 40);
  TsgImageViewer* other = MakeViewer(7, 9);
  viewer->SetData(other->GetData());
  EXPECT_EQ(viewer->Bitmap()->Width(), 7);
  EXPECT_EQ(viewer->Bitmap()->Height(), 9);
  viewer->SetData(classlib::TVariant::Null());
  EXPECT_EQ(viewer->Bitmap()->Width(), 1);
  EXPECT_EQ(viewer->Bitmap()->Height(), 1);
}

// ---- drop target and the bitmap button's background
class DropRecorder : public classlib::TObject {
 public:
  // Records the sender, the dragged files and the drop point of the latest drop.
  void Dropped(classlib::TObject* sender, const scene::TsgDragObject& data,
               const scene::TsgPoint& at) {
    Sender = sender;
    Files = data.Files;
    At = at;
  }
  classlib::TObject* Sender = nullptr;
  std::vector<std::u16string> Files;
  scene::TsgPoint At{};
};

// The drop target accepts any drag, here a path to no real file, and a drop reaches OnDroped with
// the target as sender and the drop point as given.
TEST_F(Extras, TheDropTargetAcceptsEveryDragAndReportsTheDrop) {
  auto* target = ctrl.Add<TsgDropTarget>(0, 0, 120, 120);
  EXPECT_TRUE(target->DragDisableHighlight);
  scene::TsgDragObject data;
  data.Files = {u"C:\\no\\such.file"};
  bool accept = false;
  target->DragOver(data, {3, 4}, accept);
  EXPECT_TRUE(accept);
  DropRecorder drops;
  target->OnDroped = classlib::EventOf<&DropRecorder::Dropped>(&drops);
  target->DragDrop(data, {30, 40});
  EXPECT_EQ(drops.Sender, target);
  ASSERT_EQ(drops.Files.size(), 1u);
  EXPECT_EQ(drops.Files[0], u"C:\\no\\such.file");
  EXPECT_EQ(drops.At.X, 30);
  EXPECT_EQ(drops.At.Y, 40);
}

// The style's part named background is filled from the button's Background brush: edits to that
// brush show at once, SetBackground takes a copy of the caller's brush, and a style applied again
// is filled too.
TEST_F(Extras, TheBitmapButtonFillsItsBackgroundPartWithACopyOfItsBrush) {
  auto* button = ctrl.Add<TsgPhoneButton>(0, 0, 60, 60);
  auto* part = dynamic_cast<scene::TsgShape*>(button->FindResource("background"));
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(part->Fill()->SolidColor(), 0xFF808080u);
  button->Background()->SetSolidColor(0xFF204080u);
  EXPECT_EQ(part->Fill()->SolidColor(), 0xFF204080u);
  auto* brush = classlib::New<scene::TsgBrush>(scene::sgBrushSolid, 0xFF00AA00u);
  button->SetBackground(brush);
  EXPECT_EQ(part->Fill()->SolidColor(), 0xFF00AA00u);
  brush->SetSolidColor(0xFFFF0000u);
  EXPECT_EQ(button->Background()->SolidColor(), 0xFF00AA00u) << "a copy, not the caller's brush";
  classlib::Free(brush);
  // A style applied again gets the brush too.
  button->ApplyResource();
  part = dynamic_cast<scene::TsgShape*>(button->FindResource("background"));
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(part->Fill()->SolidColor(), 0xFF00AA00u);
}

// ---- compound editors
TEST_F(Extras, CompoundTrackBarLabelsFollowTheTracksStep) {
  // The value label uses the format settings' separator and the suffix; with a step of 1 it shows
  // no decimals, otherwise DecimalDigits of them, as the rows show: step 1 gives 3 px whatever the
  // digits, step 0.5 with one digit 3,0 px, and step 0 with no digits rounds 4.75 to 5 px.
  auto* editor = ctrl.Add<TsgCompoundTrackBar>(0, 0, 200, 20);
  EXPECT_EQ(editor->TextLabel()->Text(), u"Caption");
  EXPECT_EQ(editor->TextLabel()->Name(), "TextLabel");
  EXPECT_EQ(editor->TrackBar()->Name(), "TrackBar");
  EXPECT_EQ(editor->ValueLabel()->Name(), "ValueLabel");
  classlib::FormatSettings().DecimalSeparator = u',';
  struct Row {
    float frequency;
    int digits;
    float value;
    const char16_t* want;
  } rows[] = {
      {1, 2, 3, u"3 px"},      {1, 2, 7, u"7 px"},        {0.5f, 2, 2.5f, u"2,50 px"},
      {0.5f, 1, 3, u"3,0 px"}, {0, 2, 1.25f, u"1,25 px"}, {0, 0, 4.75f, u"5 px"},
  };
  editor->SetSuffix(u" px");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.want);
    editor->TrackBar()->SetFrequency(row.frequency);
    editor->SetDecimalDigits(row.digits);
    editor->SetValue(row.value);
    EXPECT_EQ(editor->ValueLabel()->Text(), row.want);
  }
  // Back to a step of 1 so the value 9 below reads 9 px.
  editor->TrackBar()->SetFrequency(1);
  test::Counter changes;
  editor->OnChange = classlib::EventOf<&test::Counter::Hit>(&changes);
  // Moving the track itself raises OnChange once, with the compound editor as sender, and updates
  // the label.
  editor->TrackBar()->SetValue(9);
  EXPECT_EQ(changes.Count, 1);
  EXPECT_EQ(changes.Last, editor);
  EXPECT_EQ(editor->ValueLabel()->Text(), u"9 px") << "updated as the track moves";
  EXPECT_EQ(editor->Value(), 9);
}

// What a label showed when an event came.
class LabelReader : public classlib::TObject {
 public:
  // Keeps what the label showed at the moment the event came.
  void Read(classlib::TObject* sender) {
    (void)sender;
    Seen = Label->Text();
  }
  TsgLabel* Label = nullptr;
  std::u16string Seen;
};

// OnChange comes while the label still shows the old value, 0°, and the label then shows the
// degrees cut toward zero: 45.7 gives 45 and -12.9 gives -12.
TEST_F(Extras, CompoundAngleBarRaisesOnChangeBeforeItsLabelShowsTheDegrees) {
  auto* editor = ctrl.Add<TsgCompoundAngleBar>(0, 0, 200, 20);
  EXPECT_EQ(editor->AngleButton()->Name(), "AngleBar");
  EXPECT_EQ(editor->ValueLabel()->Text(), u"0\u00B0");
  LabelReader reader;
  reader.Label = editor->ValueLabel();
  editor->OnChange = classlib::EventOf<&LabelReader::Read>(&reader);
  editor->AngleButton()->SetValue(45.7f);
  EXPECT_EQ(reader.Seen, u"0\u00B0");
  EXPECT_EQ(editor->ValueLabel()->Text(), u"45\u00B0");
  editor->SetValue(-12.9f);
  EXPECT_EQ(editor->ValueLabel()->Text(), u"-12\u00B0");
}

// Each compound editor passes its inner editor's value and raises its own OnChange.
TEST_F(Extras, CompoundEditorsPassTheirEditorsValuesAndChanges) {
  auto* text = ctrl.Add<TsgCompoundTextBox>(0, 0, 200, 21);
  auto* number = ctrl.Add<TsgCompoundNumberBox>(0, 30, 200, 21);
  auto* popup = ctrl.Add<TsgCompoundPopupBox>(0, 60, 200, 21);
  auto* color = ctrl.Add<TsgCompoundColorButton>(0, 90, 200, 21);
  auto* memo = ctrl.Add<TsgCompoundMemo>(0, 120, 200, 60);
  auto* image = ctrl.Add<TsgCompoundImage>(0, 190, 200, 60);
  test::Counter changes;
  // One counter for all six, so the total counts the changes across them.
  for (auto* e :
       std::vector<classlib::TNotifyEvent*>{&text->OnChange, &number->OnChange, &popup->OnChange,
                                            &color->OnChange, &memo->OnChange, &image->OnChange})
    *e = classlib::EventOf<&test::Counter::Hit>(&changes);
  // The text editors report when an edit is committed.
  text->TextBox()->SetText(u"abc");
  text->TextBox()->Change();
  EXPECT_EQ(text->Value(), u"abc");
  // Max is set to 100 so 42 lies within range.
  number->NumberBox()->Max = 100;
  number->NumberBox()->SetText(u"42");
  number->NumberBox()->Change();
  EXPECT_EQ(number->Value(), 42);
  popup->PopupBox()->Items()->Add(u"a");
  popup->PopupBox()->Items()->Add(u"b");
  popup->PopupBox()->SetItemIndex(1);
  EXPECT_EQ(popup->Value(), 1);
  color->SetValue("#FF112233");
  EXPECT_EQ(color->ColorButton()->Color(), "#FF112233");
  memo->Memo()->SetFocus();
  uint16_t key = 0;
  char16_t keyChar = u'x';
  // Key 0 with the character x types an x.
  memo->Memo()->KeyDown(key, keyChar, test::kNone);
  EXPECT_EQ(memo->Value(), u"x");
  auto* bitmap = classlib::New<scene::TsgBitmap>(3, 3);
  image->Image()->SetBitmap(bitmap);
  classlib::Free(bitmap);
  // One each; the memo reports when its edit is committed, not at a key.
  EXPECT_EQ(changes.Count, 5);
  // The colour button's holder is 60 wide on the left; the memo's label
  // keeps no padding.
  EXPECT_EQ(color->ColorButton()->VisualParent()->Width(), 60);
  EXPECT_EQ(memo->TextLabel()->Padding()->Right(), 0);
  EXPECT_EQ(text->TextLabel()->Padding()->Right(), 5);
}

// Written to a stream and read back, the track bar keeps its parts as its own instead of gaining a
// second set as children, and its label text, step, value and formatted value come back.
TEST_F(Extras, ACompoundEditorStreamsItsPartsInlineAndReadsThemBack) {
  // Registered so the reader can build each class it meets by name.
  RegisterSceneControlClasses();
  auto* editor = ctrl.Add<TsgCompoundTrackBar>(0, 0, 200, 20);
  editor->TextLabel()->SetTextProp(u"Speed");
  editor->TrackBar()->SetFrequency(0.5f);
  editor->SetDecimalDigits(1);
  editor->SetSuffix(u" m/s");
  editor->SetValue(3.5f);
  // Its own children, the style aside (the copy read back has none yet).
  auto ownChildren = [](scene::TsgControl* c) {
    return c->GetChildrenCount() - (c->StyleObject() ? 1 : 0);
  };
  const int children = ownChildren(editor);
  ASSERT_EQ(children, 3) << "the label and two holders";
  classlib::TMemoryStream m;
  scene::SaveObjectToStream(editor, m);
  // Rewound so the load reads from the start.
  m.SetPosition(0);
  auto* back = dynamic_cast<TsgCompoundTrackBar*>(scene::LoadObjectFromStream(nullptr, m));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(ownChildren(back), children) << "no part read as a child of its own";
  EXPECT_EQ(back->TextLabel()->Text(), u"Speed");
  EXPECT_EQ(back->TrackBar()->Frequency(), 0.5f);
  EXPECT_EQ(back->Value(), 3.5f);
  // Step 0.5 with one digit and the default separator give 3.5 m/s.
  EXPECT_EQ(back->ValueLabel()->Text(), u"3.5 m/s");
  classlib::Free(back);
}

}  // namespace
}  // namespace kelm::scenectrls
