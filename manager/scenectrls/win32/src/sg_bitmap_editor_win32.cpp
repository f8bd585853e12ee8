// The bitmap editor form.
#include "scenectrls/sg_bitmap_editor_win32.h"

#include <windows.h>

#include <algorithm>
#include <cmath>

#include "classlib/scope_guards.h"
#include "../../src/sg_owned.h"
#include "classlib/classdef.h"
#include "classlib/clipbrd.h"
#include "classlib/graphics.h"

namespace kelm::scenectrls {
namespace {

// The resize panel slides in and out over this many seconds.
constexpr float kSlide = 0.3f;

}  // namespace

// Registers each event handler of the form under the name given here, so a handler is found by
// that string; a renamed method needs its string renamed with it.
CL_CLASS(TsgBitmapEditor) {
  c.Method<&TsgBitmapEditor::FormCreate>("FormCreate");
  c.Method<&TsgBitmapEditor::FormDestroy>("FormDestroy");
  c.Method<&TsgBitmapEditor::Button1Click>("Button1Click");
  c.Method<&TsgBitmapEditor::btnSaveClick>("btnSaveClick");
  c.Method<&TsgBitmapEditor::btnOkClick>("btnOkClick");
  c.Method<&TsgBitmapEditor::Button2Click>("Button2Click");
  c.Method<&TsgBitmapEditor::btnPasteClick>("btnPasteClick");
  c.Method<&TsgBitmapEditor::cropButtonClick>("cropButtonClick");
  c.Method<&TsgBitmapEditor::trackScaleChange>("trackScaleChange");
  c.Method<&TsgBitmapEditor::trackScaleMouseDown>("trackScaleMouseDown");
  c.Method<&TsgBitmapEditor::btnFitClick>("btnFitClick");
  c.Method<&TsgBitmapEditor::btnOriginalClick>("btnOriginalClick");
  c.Method<&TsgBitmapEditor::Button3Click>("Button3Click");
  c.Method<&TsgBitmapEditor::btnResizeClick>("btnResizeClick");
  c.Method<&TsgBitmapEditor::PreviewPaint>("PreviewPaint");
  c.Method<&TsgBitmapEditor::newWidthChange>("newWidthChange");
  c.Method<&TsgBitmapEditor::newHeightChange>("newHeightChange");
  c.Method<&TsgBitmapEditor::Button4Click>("Button4Click");
  c.Method<&TsgBitmapEditor::Button5Click>("Button5Click");
}

TsgBitmapEditor::TsgBitmapEditor(classlib::TComponent* AOwner) : TForm(AOwner) {}

// Binds each field to the stored form's component of the same name. The other handlers use these
// fields without nil checks, so this must run before any of them.
void TsgBitmapEditor::FormCreate(classlib::TObject*) {
  sgScene1 = FindComponentAs<scene::TsgScene>("sgScene1");
  Button1 = FindComponentAs<TsgButton>("Button1");
  btnSave = FindComponentAs<TsgButton>("btnSave");
  btnOk = FindComponentAs<TsgButton>("btnOk");
  Button2 = FindComponentAs<TsgButton>("Button2");
  btnPaste = FindComponentAs<TsgButton>("btnPaste");
  cropButton = FindComponentAs<TsgButton>("cropButton");
  btnFit = FindComponentAs<TsgButton>("btnFit");
  btnOriginal = FindComponentAs<TsgButton>("btnOriginal");
  Button3 = FindComponentAs<TsgButton>("Button3");
  btnResize = FindComponentAs<TsgButton>("btnResize");
  Button4 = FindComponentAs<TsgButton>("Button4");
  Button5 = FindComponentAs<TsgButton>("Button5");
  editControl = FindComponentAs<scene::TsgControl>("editControl");
  Image1 = FindComponentAs<scene::TsgImage>("Image1");
  labelScale = FindComponentAs<TsgLabel>("labelScale");
  trackScale = FindComponentAs<TsgTrack>("trackScale");
  ScrollBox1 = FindComponentAs<TsgScrollBox>("ScrollBox1");
  Preview = FindComponentAs<scene::TsgPaintBox>("Preview");
  resizeLayout = FindComponentAs<scene::TsgVisualObject>("resizeLayout");
  newWidth = FindComponentAs<TsgNumberBox>("newWidth");
  newHeight = FindComponentAs<TsgNumberBox>("newHeight");
  SaveDialog1 = FindComponentAs<classlib::TSaveDialog>("SaveDialog1");

  // The resize panel stays hidden until btnResizeClick slides it down from above.
  resizeLayout->SetVisible(false);
  // A 1 x 1 bitmap is the empty state: Button3Click returns to it, and AssignFromBitmap enables
  // editing only for sources wider than one pixel.
  bitmap_ = classlib::New<scene::TsgBitmap>(1, 1);
  prevScale_ = 1;
  UpdatePreview();
}

// The form owns bitmap_, so it frees it here; Bitmap() returns nil afterwards.
void TsgBitmapEditor::FormDestroy(classlib::TObject*) {
  classlib::Free(bitmap_);
  bitmap_ = nullptr;
}

// The zoom is read from the track on every call; prevScale_ keeps the previous value only so that
// trackScaleChange can rescale the crop selection.
float TsgBitmapEditor::Zoom() const { return trackScale->Value(); }

// The source rectangle is always the whole bitmap, and the paint box takes the bitmap's size times
// the zoom. For example, 200 x 100 pixels at zoom 1.5 gives a 300 x 150 preview, and the scroll
// box is realigned so its scroll range follows.
void TsgBitmapEditor::UpdatePreview() {
  sourceRect_ = {0, 0, static_cast<float>(bitmap_->Width()), static_cast<float>(bitmap_->Height())};
  Preview->SetWidth(static_cast<float>(bitmap_->Width()) * Zoom());
  Preview->SetHeight(static_cast<float>(bitmap_->Height()) * Zoom());
  ScrollBox1->Realign();
  Preview->Repaint();
}

void TsgBitmapEditor::NewBitmap() {
  // A selection placed on the old pixels says nothing about the new ones.
  SetCropping(false);
  UpdatePreview();
}

// fileName_ is cleared even when source is nil. Only a source wider than one pixel enables the
// edit controls and OK; otherwise they stay as they were.
void TsgBitmapEditor::AssignFromBitmap(scene::TsgBitmap* source) {
  fileName_.clear();
  if (source) bitmap_->Assign(source);
  NewBitmap();
  if (source && source->Width() > 1) {
    editControl->SetEnabled(true);
    btnOk->SetEnabled(true);
  }
}

// The selection lives in preview coordinates, that is pixels times the zoom. sgCropPixels maps it
// back to bitmap pixels at the current zoom, cut to the bitmap's size. A selection with zero width
// or height falls through to copying the whole bitmap.
void TsgBitmapEditor::AssignToBitmap(scene::TsgBitmap* target) {
  if (!target) return;
  if (selection_ && selection_->Width() > 0 && selection_->Height() > 0) {
    const float x = selection_->Position()->X(), y = selection_->Position()->Y();
    const scene::TsgRect shown{x, y, x + selection_->Width(), y + selection_->Height()};
    const TsgPixelRect pixels = sgCropPixels(shown, Zoom(), bitmap_->Width(), bitmap_->Height());
    // A selection off the picture copies nothing.
    if (!pixels.IsEmpty()) sgCopyPixels(*bitmap_, pixels, *target);
    return;
  }
  target->Assign(bitmap_);
}

// The filter lists the file types of a scene filter when one can be created; without one, only the
// "Images|" prefix is set.
void TsgBitmapEditor::Button1Click(classlib::TObject*) {
  Owned<classlib::TOpenDialog> dialog{classlib::New<classlib::TOpenDialog>(nullptr)};
  std::string types;
  if (Owned<scene::TsgFilter> filter{scene::sgCreateFilter()}; filter.p)
    types = filter->GetFileTypes();
  dialog->Filter = u"Images|" + classlib::AsciiToWide(types);
  dialog->Options.Include(classlib::ofFileMustExist);
  if (!dialog->Execute()) return;
  // Through a fresh bitmap: a file that does not decode leaves ours.
  Owned<scene::TsgBitmap> loaded{classlib::New<scene::TsgBitmap>()};
  // A failed or empty load returns before bitmap_ or fileName_ is touched.
  if (!loaded->LoadFromFile(dialog->FileName, 0) || loaded->IsEmpty()) return;
  bitmap_->Assign(loaded.p);
  // Remembered so that btnSaveClick proposes the loaded file's name.
  fileName_ = dialog->FileName;
  NewBitmap();
  editControl->SetEnabled(true);
  btnOk->SetEnabled(true);
}

// Proposes the last loaded name, which is empty after a paste, a clear or AssignFromBitmap.
void TsgBitmapEditor::btnSaveClick(classlib::TObject*) {
  SaveDialog1->FileName = fileName_;
  if (!SaveDialog1->Execute()) return;
  bitmap_->SaveToFile(SaveDialog1->FileName, "");
}

void TsgBitmapEditor::btnOkClick(classlib::TObject*) { SetModalResult(classlib::mrOk); }

void TsgBitmapEditor::Button2Click(classlib::TObject*) { SetModalResult(classlib::mrCancel); }

// Acts only when the clipboard holds a DIB. The pixel format is set both before and after the
// assign, so the picture handed to bitmap_ is 32-bit whatever format the assign left it in.
void TsgBitmapEditor::btnPasteClick(classlib::TObject*) {
  if (!classlib::Clipboard()->HasFormat(CF_DIB)) return;
  Owned<classlib::TBitmap> picture{classlib::New<classlib::TBitmap>()};
  picture->SetPixelFormat(classlib::TPixelFormat::pf32bit);
  picture->Assign(classlib::Clipboard());
  picture->SetPixelFormat(classlib::TPixelFormat::pf32bit);
  bitmap_->Assign(picture.p);
  NewBitmap();
  editControl->SetEnabled(true);
  btnOk->SetEnabled(true);
}

// Does nothing when cropping is already in the requested state. The selection is owned by the form
// and added to the preview; turning cropping off frees it and repaints the preview without it.
void TsgBitmapEditor::SetCropping(bool on) {
  if (on == (selection_ != nullptr)) return;
  if (on) {
    // The fit runs while selection_ is still nil, so a zoom change here has no selection to
    // rescale; the initial selection is then computed at the fitted zoom.
    btnFitClick(nullptr);
    selection_ = classlib::New<scene::TsgSelection>(this);
    const scene::TsgRect r = sgInitialCropSelection(bitmap_->Width(), bitmap_->Height(), Zoom());
    selection_->SetBounds(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top);
    Preview->AddObject(selection_);
    cropButton->SetTextProp(u"Full");
  } else {
    classlib::Free(selection_);
    selection_ = nullptr;
    Preview->Repaint();
    cropButton->SetTextProp(u"Crop");
  }
}

void TsgBitmapEditor::cropButtonClick(classlib::TObject*) { SetCropping(!selection_); }

// The selection is rescaled from the old zoom to the new one, so it stays over the same pixels of
// the bitmap.
void TsgBitmapEditor::trackScaleChange(classlib::TObject*) {
  const float zoom = Zoom();
  UpdatePreview();
  if (selection_) {
    const float x = selection_->Position()->X(), y = selection_->Position()->Y();
    const scene::TsgRect r = sgZoomSelection(
        {x, y, x + selection_->Width(), y + selection_->Height()}, prevScale_, zoom);
    selection_->SetBounds(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top);
  }
  // prevScale_ must change only after the rescale; the next zoom change scales from this value.
  prevScale_ = zoom;
  labelScale->SetTextProp(sgScaleText(zoom));
}

void TsgBitmapEditor::trackScaleMouseDown(classlib::TObject*, scene::TMouseButton,
                                          scene::TShiftState shift, float, float) {
  // A double click on the track resets the zoom to 1.
  if (shift.Contains(classlib::ssDouble)) trackScale->SetValue(1);
}

void TsgBitmapEditor::btnFitClick(classlib::TObject*) {
  trackScale->SetValue(sgFitZoom(bitmap_->Width(), bitmap_->Height(), ScrollBox1->GetLocalRect()));
}

void TsgBitmapEditor::btnOriginalClick(classlib::TObject*) { trackScale->SetValue(1); }

// Clears the bitmap to the 1 x 1 empty state. OK stays enabled so that an empty bitmap can be
// confirmed; cropping ends and the zoom returns to 1 before the preview is rebuilt.
void TsgBitmapEditor::Button3Click(classlib::TObject*) {
  editControl->SetEnabled(false);
  btnOk->SetEnabled(true);
  SetCropping(false);
  trackScale->SetValue(1);
  bitmap_->SetSize(1, 1);
  NewBitmap();
}

// The boxes are filled under updating_, so their change handlers do not recompute each other. The
// panel starts at minus its own height, fully above, and slides down to 0.
void TsgBitmapEditor::btnResizeClick(classlib::TObject*) {
  {
    classlib::TFlagGuard guard(updating_);
    newWidth->SetValue(static_cast<float>(bitmap_->Width()));
    newHeight->SetValue(static_cast<float>(bitmap_->Height()));
  }
  resizeLayout->Position()->SetY(-resizeLayout->Height());
  resizeLayout->SetVisible(true);
  resizeLayout->AnimateFloat("Position.Y", 0, kSlide);
}

// Keeps the aspect ratio: a new width proposes a height. The guard stops the height box's own
// change from writing the width back, which would otherwise loop.
void TsgBitmapEditor::newWidthChange(classlib::TObject*) {
  if (updating_) return;
  classlib::TFlagGuard guard(updating_);
  newHeight->SetValue(static_cast<float>(
      sgProposedHeight(bitmap_->Width(), bitmap_->Height(), static_cast<int>(newWidth->Value()))));
}

void TsgBitmapEditor::newHeightChange(classlib::TObject*) {
  if (updating_) return;
  classlib::TFlagGuard guard(updating_);
  newWidth->SetValue(static_cast<float>(
      sgProposedWidth(bitmap_->Width(), bitmap_->Height(), static_cast<int>(newHeight->Value()))));
}

void TsgBitmapEditor::SlideResizePanelUp() {
  // Waits for the slide to finish before hiding, so the panel is visible while it moves.
  resizeLayout->AnimateFloatWait("Position.Y", -resizeLayout->Height(), kSlide);
  resizeLayout->SetVisible(false);
}

// A width or height of zero or less skips the scaling but still closes the panel.
void TsgBitmapEditor::Button4Click(classlib::TObject*) {
  const int w = static_cast<int>(newWidth->Value()), h = static_cast<int>(newHeight->Value());
  if (w > 0 && h > 0) {
    Owned<scene::TsgBitmap> scaled{classlib::New<scene::TsgBitmap>(w, h)};
    // Cleared first, so the canvas starts from zeroed pixels before the whole bitmap is drawn
    // stretched to w x h.
    scaled->Clear(0);
    if (scene::TsgCanvas* canvas = scaled->GetCanvas(); canvas && canvas->BeginScene()) {
      canvas->DrawBitmap(bitmap_, sourceRect_, {0, 0, static_cast<float>(w), static_cast<float>(h)},
                         1, false);
      canvas->EndScene();
    }
    // AssignFromBitmap clears fileName_, so the name is saved and put back; a resized bitmap keeps
    // the file it came from.
    const std::u16string kept = fileName_;
    AssignFromBitmap(scaled.p);
    fileName_ = kept;
  }
  SlideResizePanelUp();
}

void TsgBitmapEditor::Button5Click(classlib::TObject*) { SlideResizePanelUp(); }

void TsgBitmapEditor::PreviewPaint(classlib::TObject*, scene::TsgCanvas* canvas) {
  // Nothing is drawn for an empty bitmap; otherwise the bitmap is drawn at the paint box's top
  // left, scaled by the zoom.
  if (!canvas || bitmap_->IsEmpty()) return;
  const float zoom = Zoom();
  canvas->DrawBitmap(bitmap_, sourceRect_,
                     {0, 0, static_cast<float>(bitmap_->Width()) * zoom,
                      static_cast<float>(bitmap_->Height()) * zoom},
                     1, false);
}

}  // namespace kelm::scenectrls
