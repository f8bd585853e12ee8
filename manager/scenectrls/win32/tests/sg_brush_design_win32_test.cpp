// The brush designer form loaded from its resource and run through
// TsgBrushDialog and EditGradient, driven with real input while it runs
// modally: OK and Cancel, the client fitted to the button row, a colour typed into the solid tab
// read back at its swatch on the screen, the gradient tab alone. The shared modeless designer of
// EditBrushOf: the object's brush list, the object freed under it, and "Make a Resource" through
// the answered input box.
#include <windows.h>

#include <gtest/gtest.h>

#include "scene/sg_control_action.h"  // first: it undoes the Win32 FindResource macro

#include <filesystem>
#include <functional>

#include "classlib/dialogs.h"
#include "classlib/forms.h"
#include "classlib/sysutils.h"
#include "classlib/timers.h"
#include "scenectrls/sg_bitmap_editor_win32.h"
#include "scene/sg_primitives.h"
#include "scene/sg_resources.h"
#include "scenectrls/sg_brush_design.h"
#include "scenectrls/sg_brush_design_win32.h"
#include "scenectrls/sg_dialogs.h"
#include "scenectrls/sg_picture_buttons.h"
#include "ctrl_window.h"
#include "message_pump.h"

namespace kelm::scenectrls {
namespace {

using classlib::New;

// Waits for a form of the class to run modally, then plays a script on
// it; a run the script did not end is ended with 77, so a failure cannot
// hang.
template <class Form>
class ModalDriver : public classlib::TObject {
 public:
  explicit ModalDriver(std::function<void(Form*)> script) : script_(std::move(script)) {
    timer_ = New<classlib::TTimer>(nullptr);
    timer_->SetInterval(50);
    timer_->SetOnTimer(classlib::EventOf<&ModalDriver::Fire>(this));
  }
  ~ModalDriver() override { classlib::Free(timer_); }
  void Fire(classlib::TObject*) {
    Form* form = nullptr;
    for (int i = 0; i < classlib::Screen->FormCount(); ++i) {
      auto* f = dynamic_cast<Form*>(classlib::Screen->Forms(i));
      if (f && f->IsShownModally() && f->Visible()) form = f;
    }
    if (!form) return;
    timer_->SetEnabled(false);
    Ran = true;
    script_(form);
    if (form->ModalResult() == 0) form->SetModalResult(77);
  }
  bool Ran = false;

 private:
  std::function<void(Form*)> script_;
  classlib::TTimer* timer_;
};
using Driver = ModalDriver<TsgBrushDesign>;

POINT ScreenCentre(TsgBrushDesign* form, scene::TsgVisualObject* v) {
  const scene::TsgRect r = v->GetAbsoluteRect();
  return {form->Left() + static_cast<int>((r.Left + r.Right) / 2),
          form->Top() + static_cast<int>((r.Top + r.Bottom) / 2)};
}

// Where row i of the brush list shows, from the list alone: its rows share
// its height. The rows' own bounds would not do: until the list's first
// paint or focus gives it its style, they wait at their parked place far
// outside the window.
POINT RowCentre(TsgBrushDesign* form, int i) {
  const scene::TsgRect r = form->brushList->GetAbsoluteRect();
  const float row = (r.Bottom - r.Top) / static_cast<float>(form->brushList->Count());
  return {form->Left() + static_cast<int>((r.Left + r.Right) / 2),
          form->Top() + static_cast<int>(r.Top + row * (static_cast<float>(i) + 0.5f))};
}

void ClickAt(POINT p) {
  test::MouseAt(p.x, p.y);
  test::MouseAt(p.x, p.y, MOUSEEVENTF_LEFTDOWN);
  test::MouseAt(p.x, p.y, MOUSEEVENTF_LEFTUP);
}

COLORREF ScreenPixel(POINT p) {
  HDC dc = GetDC(nullptr);
  const COLORREF c = GetPixel(dc, p.x, p.y);
  ReleaseDC(nullptr, dc);
  return c;
}

struct ButtonRow {
  const char* button;
  bool answer;
};

TEST(BrushDesign, ExecuteAnswersTrueForOKAndFalseForCancel) {
  for (const ButtonRow row : {ButtonRow{"btnOK", true}, ButtonRow{"btnCancel", false}}) {
    SCOPED_TRACE(row.button);
    auto* dialog = New<TsgBrushDialog>(nullptr);
    bool shown = false;
    Driver driver([&](TsgBrushDesign* form) {
      shown = form->btnOK->Visible() && form->btnCancel->Visible();
      ClickAt(ScreenCentre(form,
                           dynamic_cast<scene::TsgVisualObject*>(form->FindComponent(row.button))));
    });
    EXPECT_EQ(dialog->Execute(), row.answer);
    EXPECT_TRUE(driver.Ran);
    EXPECT_TRUE(shown) << "OK and Cancel shown for a dialog";
    classlib::Free(dialog);
  }
}

// Execute fits the client to the button row: the row's bottom with the
// window's bottom margin below it, so a brush list or the resource button
// shown above the row makes the dialog taller by just their height, and
// the tabs keep theirs.
TEST(BrushDesign, ExecuteFitsTheClientHeightToTheButtonRow) {
  struct Fitted {
    int client = 0;
    float rowBottom = 0, windowMargin = -1, tabsHeight = 0, listHeight = 0, makeResHeight = 0;
  };
  struct Case {
    const char* what;
    bool makeResource, listBrushes;
    Fitted got;
  };
  Case cases[] = {{"buttons alone", false, false, {}},
                  {"with Make a Resource", true, false, {}},
                  {"with the brush list", false, true, {}}};
  for (Case& k : cases) {
    SCOPED_TRACE(k.what);
    auto* dialog = New<TsgBrushDialog>(nullptr);
    auto* rect = New<scene::TsgRectangle>(nullptr);  // two brushes to list
    dialog->SetShowMakeResource(k.makeResource);
    if (k.listBrushes) dialog->SetComponent(rect);
    Driver driver([&](TsgBrushDesign* form) {
      scene::TsgVisualObject* row = form->btnOK->VisualParent();
      auto* window = dynamic_cast<scene::TsgVisualObject*>(form->FindComponent("HudWindow1"));
      ASSERT_NE(window, nullptr);
      k.got.client = form->ClientHeight();
      k.got.rowBottom = row->LocalToAbsolute({0, row->Height()}).Y;
      k.got.windowMargin = window->Margins()->Bottom();
      k.got.tabsHeight = form->brushTabControl->Height();
      k.got.listHeight = form->brushList->Visible() ? form->brushList->Height() : 0;
      k.got.makeResHeight =
          form->makeResLayout->Visible()
              ? form->makeResLayout->Height() + form->makeResLayout->Padding()->Top()
              : 0;
      ClickAt(ScreenCentre(form, form->btnOK));
    });
    EXPECT_TRUE(dialog->Execute());
    EXPECT_TRUE(driver.Ran);
    classlib::Free(dialog);
    classlib::Free(rect);
    EXPECT_GT(k.got.windowMargin, 0);
    EXPECT_EQ(k.got.client, static_cast<int>(k.got.rowBottom + k.got.windowMargin));
  }
  const Fitted& plain = cases[0].got;
  EXPECT_GT(cases[1].got.makeResHeight, 0);
  EXPECT_EQ(cases[1].got.client - plain.client, static_cast<int>(cases[1].got.makeResHeight));
  EXPECT_GT(cases[2].got.listHeight, 0);
  EXPECT_EQ(cases[2].got.client - plain.client, static_cast<int>(cases[2].got.listHeight));
  for (const Case& k : cases) EXPECT_EQ(k.got.tabsHeight, plain.tabsHeight) << k.what;
}

TEST(BrushDesign, AColourTypedIntoTheSolidTextShowsInItsSwatch) {
  auto* dialog = New<TsgBrushDialog>(nullptr);
  COLORREF swatch = CLR_INVALID;
  int tab = -2;
  Driver driver([&](TsgBrushDesign* form) {
    tab = form->brushTabControl->ItemIndex();
    ClickAt(ScreenCentre(form, form->textSolidHex));
    test::Press(VK_HOME);
    test::Press(VK_END, {VK_SHIFT});
    test::TypeLetters("teal");
    test::Press(VK_RETURN);
    const POINT centre = ScreenCentre(form, form->solidColorRect);
    test::PumpUntil([&] { return ScreenPixel(centre) == RGB(0, 0x80, 0x80); }, 2000);
    swatch = ScreenPixel(centre);
    ClickAt(ScreenCentre(form, form->btnOK));
  });
  EXPECT_TRUE(dialog->Execute());
  EXPECT_EQ(tab, 1) << "the solid brush's tab";
  EXPECT_EQ(swatch, RGB(0, 0x80, 0x80)) << std::hex << swatch;
  EXPECT_EQ(dialog->Brush()->SolidColor(), 0xFF008080u);
  classlib::Free(dialog);
}

TEST(BrushDesign, EditGradientShowsTheGradientTabAloneAndOKWritesItBack) {
  auto* gradient = New<scene::TsgGradient>();
  bool onlyGradient = false, listShown = true;
  Driver driver([&](TsgBrushDesign* form) {
    onlyGradient =
        !form->tabNone->Visible() && !form->tabSolid->Visible() && form->tabGradient->Visible() &&
        form->brushTabControl->TabByIndex(form->brushTabControl->ItemIndex()) == form->tabGradient;
    listShown = form->brushList->Visible();
    form->gradAngle->SetValue(0);  // a horizontal line, left to right
    ClickAt(ScreenCentre(form, form->btnOK));
  });
  EXPECT_TRUE(EditGradient(*gradient));
  EXPECT_TRUE(onlyGradient);
  EXPECT_FALSE(listShown);
  EXPECT_FLOAT_EQ(gradient->StartPosition()->Y(), 0.5f);
  EXPECT_FLOAT_EQ(gradient->StopPosition()->Y(), 0.5f);
  EXPECT_FLOAT_EQ(gradient->StartPosition()->X(), 0);
  EXPECT_FLOAT_EQ(gradient->StopPosition()->X(), 1);
  classlib::Free(gradient);
}

// The start-up serves the colour button's brush dialog with this form.
TEST(BrushDesign, AColourButtonOpensTheFormOnItsSolidColour) {
  auto* button = New<TsgColorButton>(nullptr);
  button->UseStandardDialog = false;
  button->SetColor("#FF102030");
  bool onlySolid = false;
  std::u16string shownText;
  bool typed = false;
  int result = 0;
  Driver driver([&](TsgBrushDesign* form) {
    onlySolid =
        !form->tabNone->Visible() && form->tabSolid->Visible() && !form->tabGradient->Visible();
    shownText = form->textSolidHex->Text();
    ClickAt(ScreenCentre(form, form->textSolidHex));
    test::Press(VK_HOME);
    test::Press(VK_END, {VK_SHIFT});
    test::TypeLetters("teal");
    test::Press(VK_RETURN);
    typed = test::PumpUntil([&] { return form->Brush()->SolidColor() == 0xFF008080u; }, 2000);
    ClickAt(ScreenCentre(form, form->btnOK));
    result = form->ModalResult();
  });
  button->Click();
  EXPECT_TRUE(driver.Ran);
  EXPECT_TRUE(onlySolid);
  EXPECT_TRUE(typed);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(shownText, u"#FF102030");
  EXPECT_EQ(button->Color(), "#FF008080");
  classlib::Free(button);
}

// The shared designer over a shown scene holding a rectangle.
class SharedDesigner : public test::SceneWindow {
 protected:
  void SetUp() override {
    MakeWindow(20, 20, 120, 100);
    rect = Add<scene::TsgRectangle>(10, 10, 50, 50);
    Show();
  }
  void TearDown() override {
    if (TsgBrushDesign* d = SharedBrushDesign()) classlib::Free(d);
    test::SceneWindow::TearDown();
  }
  TsgBrushDesign* Open(classlib::TPersistent* object, classlib::TComponent* owner) {
    EditBrushOf(object, owner);
    TsgBrushDesign* d = SharedBrushDesign();
    EXPECT_NE(d, nullptr);
    if (d) {
      EXPECT_TRUE(test::PumpUntil([&] { return IsWindowVisible(d->Handle()) != 0; }, 3000));
    }
    return d;
  }

  scene::TsgRectangle* rect = nullptr;
};

TEST_F(SharedDesigner, ListsTheObjectsBrushesAndForgetsTheObjectWhenItIsFreed) {
  TsgBrushDesign* d = Open(rect, nullptr);
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(d->brushList->Visible());
  ASSERT_EQ(d->brushList->Count(), 2);
  EXPECT_EQ(d->brushList->ItemByIndex(0)->Text(), u"Fill");
  EXPECT_EQ(d->brushList->ItemByIndex(1)->Text(), u"Stroke");
  EXPECT_EQ(d->Brush(), rect->Fill()) << "the first brush edited";
  EXPECT_EQ(d->Scene(), rect->Scene());

  // A brush with its owner: the same designer, the owner's list, that
  // brush edited and its row selected.
  EXPECT_EQ(Open(rect->Stroke(), rect), d) << "one shared designer";
  EXPECT_EQ(d->Brush(), rect->Stroke());
  EXPECT_EQ(d->brushList->ItemIndex(), 1);
  // Choosing a row with the mouse edits that brush.
  struct Choice {
    int row;
    scene::TsgBrush* brush;
  };
  for (const Choice c : {Choice{0, rect->Fill()}, Choice{1, rect->Stroke()}}) {
    SCOPED_TRACE(c.row);
    ClickAt(RowCentre(d, c.row));
    EXPECT_TRUE(test::PumpUntil([&] { return d->brushList->ItemIndex() == c.row; }, 2000));
    EXPECT_EQ(d->Brush(), c.brush);
  }

  // Freed under the open designer: nothing listed or edited any more.
  classlib::Free(rect);
  rect = nullptr;
  EXPECT_EQ(d->Brush(), nullptr);
  EXPECT_EQ(d->EditedObject(), nullptr);
  EXPECT_EQ(d->Scene(), nullptr);
  EXPECT_TRUE(d->ListedBrushes().empty());
  EXPECT_EQ(d->brushList->Count(), 0);
  // Typing a colour afterwards reaches no brush (it wrote into the freed one).
  ClickAt(ScreenCentre(d, d->textSolidHex));
  test::Press(VK_HOME);
  test::Press(VK_END, {VK_SHIFT});
  test::TypeLetters("teal");
  test::Press(VK_RETURN);
  EXPECT_EQ(d->Brush(), nullptr);

  // Nil lists nothing.
  EditBrushOf(nullptr, nullptr);
  EXPECT_EQ(SharedBrushDesign(), d);
  EXPECT_FALSE(d->brushList->Visible());
  EXPECT_EQ(d->EditedObject(), nullptr);

  // Closing frees the shared designer; the next call makes a new one.
  d->Close();
  EXPECT_TRUE(test::PumpUntil([&] { return SharedBrushDesign() == nullptr; }, 2000));
}

struct InputAnswer {
  std::u16string caption, prompt, proposal, answer;
  bool confirm = true;
  int asked = 0;
} g_input;

bool AnswerInput(classlib::TCommonDialog& dialog) {
  auto* input = dynamic_cast<classlib::TInputDialog*>(&dialog);
  if (!input) return false;
  ++g_input.asked;
  g_input.caption = input->Caption;
  g_input.prompt = input->Prompt;
  g_input.proposal = input->Value;
  input->Value = g_input.answer;
  return g_input.confirm;
}

int BrushObjectsUnder(scene::TsgObject* root) {
  std::vector<scene::TsgObject*> tree;
  root->CollectTree(tree);
  int n = 0;
  for (scene::TsgObject* o : tree) n += dynamic_cast<scene::TsgBrushObject*>(o) != nullptr;
  return n;
}

TEST_F(SharedDesigner, MakeAResourceAddsAListedBrushObjectUnderTheRoot) {
  rect->Fill()->SetSolidColor(0xFF00C000u);
  TsgBrushDesign* d = Open(rect, nullptr);
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(d->btnMakeRes->Visible()) << "shown on the solid tab";
  g_input = {};
  g_input.answer = u"GreenBrush";
  classlib::TCommonDialogFunc previous = classlib::SetCommonDialogFunc(&AnswerInput);
  ClickAt(ScreenCentre(d, d->btnMakeRes));
  const bool listed = test::PumpUntil([&] { return d->ListedResources().size() == 1; }, 3000);
  classlib::SetCommonDialogFunc(previous);
  ASSERT_TRUE(listed);
  EXPECT_EQ(g_input.caption, u"New TsgBrushObject");
  EXPECT_EQ(g_input.prompt, u"Enter resource name:");
  EXPECT_EQ(g_input.proposal, u"Brush1");
  scene::TsgBrushObject* made = d->ListedResources()[0];
  EXPECT_EQ(made->Name(), "GreenBrush");
  EXPECT_EQ(made->ResourceName(), "GreenBrush");
  EXPECT_EQ(made->Owner(), form) << "owned by the scene's owner";
  EXPECT_EQ(made->Parent(), root);
  EXPECT_EQ(made->Brush()->SolidColor(), 0xFF00C000u);
  EXPECT_EQ(d->resList->Count(), 1);
  EXPECT_EQ(d->resList->ItemByIndex(0)->Text(), u"GreenBrush");

  // A cancelled box, a name that is no identifier and a name taken: the
  // class library's error for the bad ones, and nothing left behind.
  struct Row {
    const char* what;
    const char16_t* answer;
    bool confirm, raises;
  };
  previous = classlib::SetCommonDialogFunc(&AnswerInput);
  for (const Row& row :
       {Row{"cancelled", u"Other", false, false}, Row{"not an identifier", u"bad name", true, true},
        Row{"taken", u"GreenBrush", true, true}}) {
    SCOPED_TRACE(row.what);
    g_input.answer = row.answer;
    g_input.confirm = row.confirm;
    if (row.raises)
      EXPECT_ANY_THROW(d->btnMakeResClick(nullptr));
    else
      EXPECT_NO_THROW(d->btnMakeResClick(nullptr));
    EXPECT_EQ(BrushObjectsUnder(root), 1);
    EXPECT_EQ(d->ListedResources().size(), 1u);
  }
  classlib::SetCommonDialogFunc(previous);

  // Choosing the resource links the edited brush to it.
  ClickAt(ScreenCentre(d, d->tabRes));
  ASSERT_TRUE(
      test::PumpUntil([&] { return rect->Fill()->Style() == scene::sgBrushResource; }, 2000));
  d->resList->SetItemIndex(-1);
  d->resList->SetItemIndex(0);
  EXPECT_EQ(rect->Fill()->Resource()->Resource(), made);

  // The resource freed: listed no more.
  classlib::Free(made);
  EXPECT_TRUE(d->ListedResources().empty());
  EXPECT_EQ(d->resList->Count(), 0);
}

std::u16string g_picture;

bool AnswerPicture(classlib::TCommonDialog& dialog) {
  auto* open = dynamic_cast<classlib::TOpenDialog*>(&dialog);
  if (!open) return false;
  open->FileName = g_picture;
  return true;
}

TEST(BrushDesign, TheBitmapTabTakesThePictureChosenInTheBitmapEditor) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / "vh_brush_design_picture.png";
  {
    scene::TsgBitmap picture(12, 6);
    picture.Clear(0xFFFF0000u);
    ASSERT_TRUE(picture.SaveToFile(file.u16string(), ""));
  }
  g_picture = file.u16string();
  auto* dialog = New<TsgBrushDialog>(nullptr);
  dialog->Brush()->SetStyle(scene::sgBrushBitmap);
  // The editor loads the answered file and is confirmed by a real click.
  int loaded = 0;
  ModalDriver<TsgBitmapEditor> editorDriver([&](TsgBitmapEditor* editor) {
    editor->Button1Click(nullptr);
    loaded = editor->Bitmap()->Width();
    // The editor has a frame: its scene's client origin places the button.
    const scene::TsgRect r = editor->btnOk->GetAbsoluteRect();
    POINT p{static_cast<int>((r.Left + r.Right) / 2), static_cast<int>((r.Top + r.Bottom) / 2)};
    ClientToScreen(editor->sgScene1->Handle(), &p);
    ClickAt(p);
    test::PumpUntil([&] { return editor->ModalResult() != 0; }, 2000);
  });
  bool onBitmapTab = false;
  int previewWidth = 0;
  Driver driver([&](TsgBrushDesign* form) {
    onBitmapTab =
        form->brushTabControl->TabByIndex(form->brushTabControl->ItemIndex()) == form->tabBitmap;
    ClickAt(ScreenCentre(form, form->btnSelectBitmap));
    test::PumpUntil([&] { return editorDriver.Ran && form->bitmapImage->Bitmap()->Width() > 1; },
                    5000);
    previewWidth = form->bitmapImage->Bitmap()->Width();
    ClickAt(ScreenCentre(form, form->btnOK));
  });
  classlib::TCommonDialogFunc previous = classlib::SetCommonDialogFunc(&AnswerPicture);
  const bool confirmed = dialog->Execute();
  classlib::SetCommonDialogFunc(previous);
  std::filesystem::remove(file);
  EXPECT_TRUE(confirmed);
  EXPECT_TRUE(onBitmapTab);
  EXPECT_TRUE(editorDriver.Ran);
  EXPECT_EQ(loaded, 12);
  EXPECT_EQ(previewWidth, 12);
  scene::TsgBitmap* brushBitmap = dialog->Brush()->Bitmap()->Bitmap();
  ASSERT_EQ(brushBitmap->Width(), 12);
  ASSERT_EQ(brushBitmap->Height(), 6);
  EXPECT_EQ(brushBitmap->Bits()[0], 0xFFFF0000u);
  classlib::Free(dialog);
}

}  // namespace
}  // namespace kelm::scenectrls
