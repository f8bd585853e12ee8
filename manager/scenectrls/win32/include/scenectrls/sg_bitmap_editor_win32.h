// The bitmap editor form: loads, zooms, crops, resizes, clears and saves a
// bitmap, run modally by whoever edits one (the brush designer's bitmap
// tab). Its arithmetic is the portable sg_bitmap_editor.h.
#pragma once

#include "scene/sg_control_action.h"  // first: it undoes the Win32 FindResource macro

#include <string>

#include "classlib/dialogs.h"
#include "classlib/forms.h"
#include "scene/sg_bitmap.h"
#include "scene/sg_control.h"
#include "scene/sg_primitives.h"
#include "scene/sg_scene.h"
#include "scene/sg_selection.h"
#include "scenectrls/sg_bitmap_editor.h"
#include "scenectrls/sg_buttons.h"
#include "scenectrls/sg_labels.h"
#include "scenectrls/sg_layouts.h"
#include "scenectrls/sg_text_box.h"
#include "scenectrls/sg_tracks.h"

namespace kelm::scenectrls {

class TsgBitmapEditor : public classlib::TForm {
  CL_DECLARE_CLASS(TsgBitmapEditor, TForm)
 public:
  explicit TsgBitmapEditor(classlib::TComponent* AOwner);

  // The edited bitmap (the form's own) and the rectangle it is drawn from.
  scene::TsgBitmap* Bitmap() const { return bitmap_; }
  scene::TsgRect SourceRect() const { return sourceRect_; }
  // The crop selection on the preview, nil unless cropping.
  scene::TsgSelection* Selection() const { return selection_; }
  float PrevScale() const { return prevScale_; }
  const std::u16string& FileName() const { return fileName_; }
  // The zoom factor (the zoom track's value).
  float Zoom() const;

  // Takes the source's pixels (none leaves the bitmap); FileName empties.
  void AssignFromBitmap(scene::TsgBitmap* source);
  // The target takes the pixels under the crop selection, cut to the
  // bitmap (nothing when none lies on it), or the whole bitmap.
  void AssignToBitmap(scene::TsgBitmap* target);

  void FormCreate(classlib::TObject* sender);
  void FormDestroy(classlib::TObject* sender);
  void Button1Click(classlib::TObject* sender);
  void btnSaveClick(classlib::TObject* sender);
  void btnOkClick(classlib::TObject* sender);
  void Button2Click(classlib::TObject* sender);
  void btnPasteClick(classlib::TObject* sender);
  void cropButtonClick(classlib::TObject* sender);
  void trackScaleChange(classlib::TObject* sender);
  void trackScaleMouseDown(classlib::TObject* sender, scene::TMouseButton button,
                           scene::TShiftState shift, float x, float y);
  void btnFitClick(classlib::TObject* sender);
  void btnOriginalClick(classlib::TObject* sender);
  void Button3Click(classlib::TObject* sender);
  void btnResizeClick(classlib::TObject* sender);
  void PreviewPaint(classlib::TObject* sender, scene::TsgCanvas* canvas);
  void newWidthChange(classlib::TObject* sender);
  void newHeightChange(classlib::TObject* sender);
  void Button4Click(classlib::TObject* sender);
  void Button5Click(classlib::TObject* sender);

  // ---- components of the stored form
  scene::TsgScene* sgScene1 = nullptr;
  TsgButton *Button1 = nullptr, *btnSave = nullptr, *btnOk = nullptr, *Button2 = nullptr,
            *btnPaste = nullptr, *cropButton = nullptr, *btnFit = nullptr, *btnOriginal = nullptr,
            *Button3 = nullptr, *btnResize = nullptr, *Button4 = nullptr, *Button5 = nullptr;
  scene::TsgControl* editControl = nullptr;
  scene::TsgImage* Image1 = nullptr;  // the crop button's picture
  TsgLabel* labelScale = nullptr;
  TsgTrack* trackScale = nullptr;
  TsgScrollBox* ScrollBox1 = nullptr;
  scene::TsgPaintBox* Preview = nullptr;
  scene::TsgVisualObject* resizeLayout = nullptr;
  TsgNumberBox *newWidth = nullptr, *newHeight = nullptr;
  classlib::TSaveDialog* SaveDialog1 = nullptr;

 private:
  // A new bitmap is in place: cropping ends, the preview follows it.
  void NewBitmap();
  void UpdatePreview();
  void SetCropping(bool on);
  void SlideResizePanelUp();

  scene::TsgBitmap* bitmap_ = nullptr;
  scene::TsgRect sourceRect_{0, 0, 1, 1};
  scene::TsgSelection* selection_ = nullptr;
  float prevScale_ = 1;
  std::u16string fileName_;
  // Set while the form writes the resize boxes itself.
  bool updating_ = false;
};

}  // namespace kelm::scenectrls
