// Splitter, expander, image control and activity indicator.
#include "scenectrls/sg_splitter_expander.h"

#include <charconv>
#include <cmath>

#include "classlib/classdef.h"
#include "classlib/filer.h"
#include "scene/sg_classes.h"
#include "scene/sg_resources.h"
#include "scenectrls/sg_dialogs.h"
#include "classlib/scope_guards.h"

namespace kelm::scenectrls {

using classlib::TComponent;
using scene::TsgAlign;
using scene::TsgVisualObject;

// ---- TsgSplitter
CL_CLASS(TsgSplitter) {
  // MinSize is the lower clamp for the neighbour's size while dragging, and MouseDown also
  // subtracts it from the room left in the parent.
  c.Float("MinSize", &TsgSplitter::MinSize, &TsgSplitter::MinSize, &classlib::TypeInfo_Single)
      .FloatDefault(20);
  c.Bool("ShowGrip", &TsgSplitter::ShowGrip, &TsgSplitter::SetShowGrip).Default(true);
}

TsgSplitter::TsgSplitter(TComponent* AOwner) : TsgControl(AOwner) {
  AutoCapture = true;
  // 5 wide and left-aligned by default; SetAlign also picks the cursor to match.
  SetWidth(5);
  SetAlign(scene::vaLeft);
}

namespace {
// These four alignments make Horizontal() true, so the splitter resizes its neighbour's width
// rather than its height.
bool IsLeftRight(TsgAlign a) {
  return a == scene::vaLeft || a == scene::vaRight || a == scene::vaMostLeft ||
         a == scene::vaMostRight;
}
bool IsTopBottom(TsgAlign a) {
  return a == scene::vaTop || a == scene::vaBottom || a == scene::vaMostTop ||
         a == scene::vaMostBottom;
}
}  // namespace

bool TsgSplitter::Horizontal() const { return IsLeftRight(Align()); }

void TsgSplitter::SetAlign(TsgAlign v) {
  inherited::SetAlign(v);
  // Only vaTop and vaBottom get the vertical-split cursor; every other alignment, including
  // vaMostTop and vaMostBottom, gets crHSplit.
  SetCursor(v == scene::vaTop || v == scene::vaBottom ? crVSplit : crHSplit);
}

void TsgSplitter::SetShowGrip(bool v) {
  // An unchanged value returns early, so the style is not re-applied for nothing.
  if (v == showGrip_) return;
  showGrip_ = v;
  ApplyStyle();
}

TsgVisualObject* TsgSplitter::FindControl() {
  auto* parent = dynamic_cast<TsgVisualObject*>(Parent());
  if (!parent) return nullptr;
  const TsgAlign align = Align();
  // The probe is one unit outside the splitter on the neighbour's side: a left-aligned splitter at
  // X 100 probes X 99; a right-aligned one 5 wide at X 100 probes X 106.
  scene::TsgPoint probe{Position()->X(), Position()->Y()};
  switch (align) {
    case scene::vaTop:
      probe.Y -= 1;
      break;
    case scene::vaLeft:
    case scene::vaMostLeft:
      probe.X -= 1;
      break;
    case scene::vaRight:
    case scene::vaMostRight:
      probe.X += Width() + 1;
      break;
    case scene::vaBottom:
      probe.Y += Height() + 1;
      break;
    // Any other alignment (vaMostTop, vaMostBottom, client and the rest) has no neighbour, so
    // dragging does nothing.
    default:
      return nullptr;
  }
  // before is true when the neighbour lies left of or above the splitter; it decides which edge of
  // a zero-size rectangle is pushed out toward the probe.
  const bool before = align == scene::vaTop || align == scene::vaLeft || align == scene::vaMostLeft;
  for (int i = 0; i < parent->GetChildrenCount(); ++i) {
    auto* v = dynamic_cast<TsgVisualObject*>(parent->GetChild(i));
    if (!v || v == this || v->Locked() || !v->Visible()) continue;
    // Only controls aligned on the splitter's own axis can be its neighbour.
    if (Horizontal() ? !IsLeftRight(v->Align()) : !IsTopBottom(v->Align())) continue;
    scene::TsgRect r = v->GetLocalRect();
    // The local rectangle is shifted by the child's position so that it is in the parent's
    // coordinates, like the probe.
    scene::sgOffsetRect(r, v->Position()->X(), v->Position()->Y());
    // A collapsed neighbour still answers the probe beside it.
    if (scene::sgRectWidth(r) == 0) (before ? r.Left : r.Right) += before ? -1 : 1;
    if (scene::sgRectHeight(r) == 0) (before ? r.Top : r.Bottom) += before ? -1 : 1;
    if (probe.X >= r.Left && probe.X <= r.Right && probe.Y >= r.Top && probe.Y <= r.Bottom)
      return v;
  }
  return nullptr;
}

// Computes the neighbour's new size from the drag distance since the press. Example, vaLeft: width
// 100, press at x 2, mouse at x -90 gives split_ -92 and size 8. With MinSize 20 the size clamps
// to 20, and split_ is corrected by 20 - 8 to -80.
float TsgSplitter::CalcSplitSize(float x, float y) {
  if (!neighbour_) return 0;
  split_ = Horizontal() ? x - pressX_ : y - pressY_;
  const TsgAlign align = Align();
  float size = 0;
  switch (align) {
    case scene::vaTop:
      size = neighbour_->Height() + split_;
      break;
    case scene::vaLeft:
    case scene::vaMostLeft:
      size = neighbour_->Width() + split_;
      break;
    case scene::vaRight:
    case scene::vaMostRight:
      size = neighbour_->Width() - split_;
      break;
    case scene::vaBottom:
      size = neighbour_->Height() - split_;
      break;
    default:
      break;
  }
  const float wanted = size;
  if (size < MinSize)
    size = MinSize;
  else if (size > maxSize_)
    size = maxSize_;
  // When clamped, split_ is pulled back by the same amount. For right or bottom the sign flips:
  // width 100 with split_ 90 wants 10, clamps to 20, and split_ becomes 90 + (10 - 20) = 80.
  if (size != wanted) {
    const bool far =
        align == scene::vaRight || align == scene::vaBottom || align == scene::vaMostRight;
    split_ += far ? wanted - size : size - wanted;
  }
  // newSize_ keeps the last computed size; it is set even when the size is unchanged.
  newSize_ = size;
  return size;
}

void TsgSplitter::MouseDown(scene::TMouseButton button, scene::TShiftState shift, float x,
                            float y) {
  inherited::MouseDown(button, shift, x, y);
  if (button != scene::TMouseButton::mbLeft) return;
  pressed_ = true;
  pressX_ = x;
  pressY_ = y;
  neighbour_ = FindControl();
  if (!neighbour_) return;
  // A neighbour freed during the drag is let go, not resized.
  neighbour_->FreeNotification(this);
  // This line runs only when FindControl found a neighbour, and it finds one only under a visual
  // parent.
  auto* parent = static_cast<TsgVisualObject*>(Parent());
  const bool horizontal = Horizontal();
  // Room for the neighbour. Example: parent 500 wide, no margins, MinSize 20, a 100-wide left
  // neighbour and this 5-wide splitter give 500 - 20 - 100 - 5 + 100 = 475.
  if (horizontal)
    maxSize_ = parent->Width() - MinSize - parent->Margins()->Left() - parent->Margins()->Right();
  else
    maxSize_ = parent->Height() - MinSize - parent->Margins()->Top() - parent->Margins()->Bottom();
  // Every child on the same axis is subtracted, the neighbour and this splitter included. In the
  // vertical case, only vaTop and vaBottom children count.
  for (int i = 0; i < parent->GetChildrenCount(); ++i) {
    auto* v = dynamic_cast<TsgVisualObject*>(parent->GetChild(i));
    if (!v) continue;
    if (horizontal && IsLeftRight(v->Align()))
      maxSize_ -= v->Width() + v->Padding()->Left() + v->Padding()->Right();
    else if (!horizontal && (v->Align() == scene::vaTop || v->Align() == scene::vaBottom))
      maxSize_ -= v->Height() + v->Padding()->Top() + v->Padding()->Bottom();
  }
  // The neighbour's own width or height is added back, since it is what will be resized.
  maxSize_ += horizontal ? neighbour_->Width() : neighbour_->Height();
  // Primes split_ and newSize_ for the press position; nothing is resized yet.
  CalcSplitSize(x, y);
}

void TsgSplitter::MouseMove(scene::TShiftState shift, float x, float y, float dx, float dy) {
  inherited::MouseMove(shift, x, y, dx, dy);
  if (!pressed_ || !neighbour_) return;
  float size = CalcSplitSize(x, y);
  if (size <= MinSize) size = MinSize;
  // lastSize_ skips resizing when the clamped size has not changed since the last move.
  if (size == lastSize_) return;
  switch (Align()) {
    case scene::vaTop:
      neighbour_->SetHeight(size);
      break;
    case scene::vaLeft:
    case scene::vaMostLeft:
      neighbour_->SetWidth(size);
      break;
    case scene::vaRight:
    case scene::vaMostRight:
      // Its right edge stays where it is.
      neighbour_->Position()->SetX(neighbour_->Position()->X() + neighbour_->Width() - size);
      neighbour_->SetWidth(size);
      break;
    case scene::vaBottom:
      // Its bottom edge stays where it is: the top moves by the change in height.
      neighbour_->Position()->SetY(neighbour_->Position()->Y() + neighbour_->Height() - size);
      neighbour_->SetHeight(size);
      break;
    default:
      break;
  }
  lastSize_ = size;
}

void TsgSplitter::MouseUp(scene::TMouseButton button, scene::TShiftState shift, float x, float y) {
  inherited::MouseUp(button, shift, x, y);
  pressed_ = false;
  // Each press searches for a neighbour afresh, so nothing carries over between drags.
  neighbour_ = nullptr;
}

void TsgSplitter::Notification(TComponent* component, classlib::TOperation operation) {
  inherited::Notification(component, operation);
  // Clearing neighbour_ makes MouseMove return early for the rest of the drag.
  if (operation == classlib::TOperation::opRemove && component == neighbour_) neighbour_ = nullptr;
}

void TsgSplitter::ApplyStyle() {
  inherited::ApplyStyle();
  // The grip is an optional style part; a style without "grip" just ignores ShowGrip.
  if (auto* grip = dynamic_cast<TsgVisualObject*>(FindResource("grip")))
    grip->SetVisible(showGrip_);
}

void TsgSplitter::Paint() {
  // A dashed outline is drawn at design time only, so the otherwise empty splitter can be seen and
  // picked.
  if (!IsDesignTime() || Locked()) return;
  scene::TsgCanvas* canvas = Canvas();
  if (!canvas) return;
  scene::TsgRect r = GetLocalRect();
  // Inset by half a unit so that the 1-wide stroke falls inside the bounds.
  scene::sgInflateRect(r, -0.5f, -0.5f);
  canvas->Stroke()->SetStyle(scene::sgBrushSolid);
  canvas->Stroke()->SetSolidColor(0xA0909090u);
  canvas->StrokeThickness = 1;
  canvas->SetStrokeDash(scene::sgDashDash);
  canvas->DrawRect(r, 0, 0, scene::sgAllCorners, GetAbsoluteOpacity(), scene::sgCornerRound);
  // The dash is put back to solid so that later drawing on the shared canvas is not dashed.
  canvas->SetStrokeDash(scene::sgDashSolid);
}

// ---- TsgExpander
CL_CLASS(TsgExpander) {
  c.Bool("ShowCheck", &TsgExpander::ShowCheck, &TsgExpander::SetShowCheck).Default(false);
  c.Bool("IsChecked", &TsgExpander::IsChecked, &TsgExpander::SetIsChecked).Default(true);
  c.Bool("IsExpanded", &TsgExpander::IsExpanded, &TsgExpander::SetIsExpanded).Default(true);
  c.Event("OnCheckChange", &TsgExpander::OnCheckChange, &TsgExpander::OnCheckChange);
  c.Bool("AutoTranslate", &TsgExpander::AutoTranslate, &TsgExpander::AutoTranslate).Default(true);
}

TsgExpander::TsgExpander(TComponent* AOwner) : TsgTextControl(AOwner) {
  AutoTranslate = true;
  SetWidth(130);
  SetHeight(130);
  // content_ is owned by the expander and made here, before any child can arrive, so that
  // AddObject can route children into it.
  content_ = classlib::New<scene::TsgContent>(this);
  // This call reaches the inherited AddObject, because the child is content_ itself.
  AddObject(content_);
  content_->SetClipChildren(false);
  content_->SetHitTest(false);
  content_->SetLocked(true);
  // The content is rebuilt by this constructor and not streamed; locked and not hit-tested, it
  // stays out of the designer's way.
  content_->SetStored(false);
  // The top padding reserves the header strip; Realign places the content below it.
  content_->Padding()->SetTop(25);
  content_->SetWidth(Width());
  content_->SetHeight(Height());
}

// The owned content goes with the expander's other components.
TsgExpander::~TsgExpander() { content_ = nullptr; }

void TsgExpander::Notification(TComponent* component, classlib::TOperation operation) {
  inherited::Notification(component, operation);
  if (operation != classlib::TOperation::opRemove) return;
  // Each pointer is cleared on its own, because style parts and the content can go at different
  // times.
  if (component == content_) content_ = nullptr;
  if (component == button_) button_ = nullptr;
  if (component == check_) check_ = nullptr;
}

void TsgExpander::AddObject(scene::TsgObject* child) {
  // Only the content and the style object are direct children; everything else, including loaded
  // children, goes into the content.
  if (!content_ || child == content_ || child == StyleObject())
    inherited::AddObject(child);
  else
    content_->AddObject(child);
}

void TsgExpander::ApplyStyle() {
  inherited::ApplyStyle();
  // The check box from the new style is set up from the stored state and hooked to CheckChanged.
  check_ = dynamic_cast<TsgCheckBox*>(FindResource("checkbox"));
  if (check_) {
    check_->SetVisible(showCheck_);
    check_->SetIsChecked(isChecked_);
    check_->OnChange = classlib::EventOf<&TsgExpander::CheckChanged>(this);
    check_->FreeNotification(this);
  }
  button_ = dynamic_cast<TsgCustomButton*>(FindResource("button"));
  if (button_) {
    button_->FreeNotification(this);
    button_->OnClick = classlib::EventOf<&TsgExpander::ButtonClicked>(this);
    button_->ApplyResource();
    // Trigger animations are started so that a freshly applied style shows the current IsExpanded
    // state.
    button_->StartTriggerAnimation(this, "IsExpanded");
    button_->CanFocused = false;
  }
  StartTriggerAnimation(this, "IsExpanded");
}

void TsgExpander::FreeStyle() {
  button_ = nullptr;
  check_ = nullptr;
  inherited::FreeStyle();
}

void TsgExpander::Realign() {
  inherited::Realign();
  // realigning_ stays set until return, so the SetBounds below cannot re-enter this layout.
  if (IsLoading() || realigning_ || !content_) return;
  classlib::TFlagGuard guard(realigning_);
  // When collapsed, the hidden content keeps its old bounds.
  if (!isExpanded_) return;
  const float top = content_->Padding()->Top();
  // Example: 130 high with top padding 25 puts the content at y 25, 130 wide and 105 high.
  content_->SetBounds(0, top, Width(), Height() - top);
}

void TsgExpander::SetIsExpanded(bool v) {
  if (v == isExpanded_) return;
  isExpanded_ = v;
  // The resource is applied first, so that button_ and content_ heights are current for the resize
  // below.
  if (NeedStyle()) ApplyResource();
  if (isExpanded_) {
    if (content_) content_->SetVisible(true);
    // Expanded height is button plus content; collapsed height is the button alone. Without a
    // button the height is left as it is.
    if (button_ && content_) SetHeight(button_->Height() + content_->Height());
    Repaint();
  } else {
    Repaint();
    if (content_) content_->SetVisible(false);
    if (button_) SetHeight(button_->Height());
  }
  StartTriggerAnimation(this, "IsExpanded");
  if (button_) button_->StartTriggerAnimation(this, "IsExpanded");
}

void TsgExpander::ButtonClicked(classlib::TObject* sender) {
  (void)sender;
  SetIsExpanded(!isExpanded_);
}

void TsgExpander::DesignClick() {
  inherited::DesignClick();
  SetIsExpanded(!isExpanded_);
}

void TsgExpander::CheckChanged(classlib::TObject* sender) {
  (void)sender;
  if (!check_) return;
  // The box is the source of truth here: its state is copied into isChecked_ and onto the
  // content's Enabled.
  isChecked_ = check_->IsChecked();
  if (content_) content_->SetEnabled(isChecked_);
  if (OnCheckChange) OnCheckChange(this);
}

void TsgExpander::SetIsChecked(bool v) {
  if (v == isChecked_) return;
  isChecked_ = v;
  if (content_) content_->SetEnabled(v);
  if (check_) check_->SetIsChecked(v);
}

void TsgExpander::SetShowCheck(bool v) {
  if (v == showCheck_) return;
  showCheck_ = v;
  if (check_) check_->SetVisible(v);
}

void TsgExpander::DefineProperties(classlib::TFiler& filer) {
  inherited::DefineProperties(filer);
  // ContentSize is written only when content_ exists (the last argument); reading it ignores the
  // value without content.
  filer.DefineProperty(
      "ContentSize",
      [this](classlib::TReader& reader) {
        const float height = scene::sgStrToFloat(reader.ReadString());
        if (content_) content_->SetHeight(height);
      },
      [this](classlib::TWriter& writer) {
        // Fixed-point with ".", never the locale's separator.
        char buf[64];
        // Example: a height of 105 is written as "105.000".
        const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<double>(content_->Height()),
                                     std::chars_format::fixed, 3);
        writer.WriteString(std::string(buf, r.ptr));
      },
      content_ != nullptr);
}

// ---- TsgImageControl
CL_CLASS(TsgImageControl) {
  c.Object("Bitmap", &TsgImageControl::Bitmap, &TsgImageControl::SetBitmap);
  c.Bool("EnableOpenDialog", &TsgImageControl::EnableOpenDialog, &TsgImageControl::EnableOpenDialog)
      .Default(true);
  c.Event("OnChange", &TsgImageControl::OnChange, &TsgImageControl::OnChange);
  c.Bool("CanFocused", &TsgImageControl::CanFocused, &TsgImageControl::CanFocused).Default(true);
}

TsgImageControl::TsgImageControl(TComponent* AOwner)
    : TsgControl(AOwner), bitmap_(classlib::New<scene::TsgBitmap>(1, 1)) {
  CanFocused = true;
  bitmap_->OnChange = classlib::EventOf<&TsgImageControl::BitmapChangedEvent>(this);
}

TsgImageControl::~TsgImageControl() { classlib::Free(bitmap_); }

void TsgImageControl::SetBitmap(scene::TsgBitmap* v) {
  if (v == bitmap_) return;
  {
    // The copy resizes and then fills: the bitmap's two changes are one load.
    bitmap_->OnChange = nullptr;
    classlib::TScopeExit listen(
        [&] { bitmap_->OnChange = classlib::EventOf<&TsgImageControl::BitmapChangedEvent>(this); });
    // Assign copies v into the owned bitmap, so the caller keeps ownership of v.
    bitmap_->Assign(v);
  }
  // BitmapChanged runs once after the copy, whatever the copy changed.
  BitmapChanged();
}

void TsgImageControl::ApplyStyle() {
  inherited::ApplyStyle();
  // The style's image gets the owned bitmap; BitmapChanged later resizes and redraws that image's
  // bitmap.
  image_ = dynamic_cast<scene::TsgImage*>(FindResource("image"));
  if (image_) image_->SetBitmap(bitmap_);
}

void TsgImageControl::FreeStyle() {
  image_ = nullptr;
  inherited::FreeStyle();
}

void TsgImageControl::BitmapChanged() {
  if (image_) {
    scene::TsgRect r{0, 0, static_cast<float>(bitmap_->Width()),
                     static_cast<float>(bitmap_->Height())};
    // The bitmap's rectangle is fitted into the image's area; the shown bitmap takes that size,
    // rounded to whole pixels.
    scene::sgFitRect(r, image_->GetLocalRect());
    scene::TsgBitmap* shown = image_->Bitmap();
    shown->SetSize(static_cast<int>(std::lround(scene::sgRectWidth(r))),
                   static_cast<int>(std::lround(scene::sgRectHeight(r))));
    // A fitted size that rounds to zero leaves the shown bitmap empty, and drawing is skipped.
    scene::TsgCanvas* canvas = shown->IsEmpty() ? nullptr : shown->GetCanvas();
    if (canvas && canvas->BeginScene()) {
      canvas->Clear(0);
      const scene::TsgRect source{0, 0, static_cast<float>(bitmap_->Width()),
                                  static_cast<float>(bitmap_->Height())};
      const scene::TsgRect dest{0, 0, static_cast<float>(shown->Width()),
                                static_cast<float>(shown->Height())};
      // The whole source is drawn scaled into the whole shown bitmap after clearing it.
      canvas->DrawBitmap(bitmap_, source, dest, 1, false);
      canvas->EndScene();
    }
    image_->Repaint();
  }
  // OnChange fires even when no style image exists.
  if (OnChange) OnChange(this);
}

bool TsgImageControl::LoadFromFile(const std::u16string& fileName) {
  auto* loaded = classlib::New<scene::TsgBitmap>();
  bool ok = false;
  {
    classlib::TScopeExit cleanup([&] { classlib::Free(loaded); });
    // A file that loads but gives an empty bitmap counts as failure, and the current bitmap stays.
    ok = loaded->LoadFromFile(fileName, 0) && !loaded->IsEmpty();
    // SetBitmap copies the loaded pixels, so freeing loaded afterwards leaves the control's bitmap
    // intact.
    if (ok) SetBitmap(loaded);
  }
  return ok;
}

std::vector<std::u16string> TsgImageControl::FilterExtensions(const std::string& fileTypes) {
  // "Images|*.png;*.bmp|All|*.*": every "*.ext" pattern, lower-cased.
  std::vector<std::u16string> out;
  size_t i = 0;
  // Each "*." starts a pattern that runs to the next ';', '|', space or the end. Example:
  // "Images|*.png;*.BMP|All|*.*" gives ".png" and ".bmp".
  while ((i = fileTypes.find("*.", i)) != std::string::npos) {
    size_t end = i + 2;
    while (end < fileTypes.size() && fileTypes[end] != ';' && fileTypes[end] != '|' &&
           fileTypes[end] != ' ')
      ++end;
    std::u16string ext = u".";
    for (size_t k = i + 2; k < end; ++k) {
      char ch = fileTypes[k];
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
      ext.push_back(static_cast<char16_t>(static_cast<unsigned char>(ch)));
    }
    // "*.*" names no extension.
    if (ext != u"." && ext != u".*") out.push_back(ext);
    // Scanning resumes after the pattern, so the same "*." is not found twice.
    i = end;
  }
  return out;
}

namespace {
std::string DefaultFileTypes() {
  scene::TsgFilter* filter = scene::sgCreateFilter();
  // Without a filter there are no file types: the open dialog gets an empty filter, and dropped
  // files are never accepted.
  if (!filter) return {};
  std::string types;
  {
    classlib::TScopeExit cleanup([&] { classlib::Free(filter); });
    types = filter->GetFileTypes();
  }
  return types;
}

// The extension after the last dot of the name's last part, lower-cased
// (ASCII; the filters name ASCII extensions).
std::u16string LowerExtension(const std::u16string& fileName) {
  const size_t slash = fileName.find_last_of(u"\\/:");
  const size_t dot = fileName.rfind(u'.');
  // A dot before the last separator belongs to a directory. Example: "C:\dir.x\file" gives no
  // extension, and "a/B.PNG" gives ".png".
  if (dot == std::u16string::npos || (slash != std::u16string::npos && dot < slash)) return {};
  std::u16string ext = fileName.substr(dot);
  for (char16_t& ch : ext)
    if (ch >= u'A' && ch <= u'Z') ch = static_cast<char16_t>(ch - u'A' + u'a');
  return ext;
}
}  // namespace

void TsgImageControl::Click() {
  inherited::Click();
  if (!EnableOpenDialog) return;
  std::u16string fileName;
  // The dialog's filter comes from the same source that DragOver checks against.
  if (ExecuteOpenDialog(classlib::Utf8ToWide(DefaultFileTypes()), fileName)) LoadFromFile(fileName);
}

void TsgImageControl::DragOver(const scene::TsgDragObject& data, const scene::TsgPoint& point,
                               bool& accept) {
  inherited::DragOver(data, point, accept);
  // Dragging a scene image is accepted whatever its source.
  if (dynamic_cast<scene::TsgImage*>(data.Source)) {
    accept = true;
    return;
  }
  // Only the first dropped file is checked, and it must exist.
  if (data.Files.empty() || !classlib::FileExists(data.Files[0])) return;
  // The whole extension must be one the filter names: ".p" is no ".png".
  const std::u16string ext = LowerExtension(data.Files[0]);
  if (ext.empty()) return;
  // The filter's file types are fetched and parsed again on each DragOver call.
  for (const std::u16string& known : FilterExtensions(DefaultFileTypes()))
    if (known == ext) {
      accept = true;
      return;
    }
}

void TsgImageControl::DragDrop(const scene::TsgDragObject& data, const scene::TsgPoint& point) {
  inherited::DragDrop(data, point);
  if (auto* image = dynamic_cast<scene::TsgImage*>(data.Source)) {
    SetBitmap(image->Bitmap());
    return;
  }
  // Dropping loads the first file without the extension check; LoadFromFile returns false for a
  // file that does not load.
  if (!data.Files.empty()) LoadFromFile(data.Files[0]);
}

// The data is a reference to this control, which SetData on another image control accepts.
classlib::TVariant TsgImageControl::GetData() { return scene::ObjectRefToVariant(this); }

void TsgImageControl::SetData(const classlib::TVariant& value) {
  if (value.IsNull()) {
    // Null resets the bitmap to the constructor's 1x1 size without calling BitmapChanged.
    bitmap_->SetSize(1, 1);
    return;
  }
  if (scene::IsVariantObjectRef(value)) {
    scene::TsgObject* obj = scene::VariantToObjectRef(value);
    // Images, image controls and bitmap objects are copied; any other object is ignored.
    if (auto* image = dynamic_cast<scene::TsgImage*>(obj))
      SetBitmap(image->Bitmap());
    else if (auto* control = dynamic_cast<TsgImageControl*>(obj))
      SetBitmap(control->Bitmap());
    else if (auto* resource = dynamic_cast<scene::TsgBitmapObject*>(obj))
      SetBitmap(resource->Bitmap());
    return;
  }
  // A string is taken as a file name to load.
  if (value.VarType() == classlib::TVarType::varString) LoadFromFile(value.ToString());
}

// ---- TsgAniIndicator
const classlib::TTypeInfo TypeInfo_TsgAniIndicatorStyle =
    classlib::EnumTypeInfo("TsgAniIndicatorStyle", {"sgAniIndicatorLine", "sgAniIndicatorCircle"});

CL_CLASS(TsgAniIndicator) {
  c.Bool("Enabled", &TsgAniIndicator::Enabled, &TsgAniIndicator::SetEnabled).Default(false);
  c.Enum("Style", &TsgAniIndicator::Style, &TsgAniIndicator::SetStyle,
         &TypeInfo_TsgAniIndicatorStyle)
      .Default(sgAniIndicatorLine);
}

TsgAniIndicator::TsgAniIndicator(TComponent* AOwner)
    : TsgControl(AOwner),
      inner_(classlib::New<TsgVisualObject>(this)),
      animation_(classlib::New<scene::TsgFloatAnimation>(this)) {
  // inner_ carries no drawing of its own; the animation turns its RotateAngle, and Paint reads
  // that angle to animate the marks.
  inner_->SetAlign(scene::vaContents);
  inner_->SetLocked(true);
  inner_->SetStored(false);
  AddObject(inner_);
  animation_->SetStored(false);
  // The animation loops RotateAngle from 0 to 360 over a duration of 10, until SetEnabled stops
  // it.
  animation_->SetLoop(true);
  animation_->SetStartValue(0);
  animation_->SetStopValue(360);
  animation_->SetDuration(10);
  animation_->SetPropertyName("RotateAngle");
  inner_->AddObject(animation_);
}

void TsgAniIndicator::SetEnabled(bool v) {
  if (v == enabled_) return;
  enabled_ = v;
  if (enabled_)
    animation_->Start();
  else
    animation_->Stop();
  // Repaint is needed because the highlighted marks are drawn only while enabled.
  Repaint();
}

void TsgAniIndicator::SetStyle(TsgAniIndicatorStyle v) {
  if (v == style_) return;
  style_ = v;
  Repaint();
}

// The mark's opacity follows the angle within a 30-step cycle. Example: angle 90, i 3, divisor 12
// gives step 7 and (90 - 7 + 30) % 30 = 23, so f is 23/30 and the opacity is about 0.23.
float TsgAniIndicator::MarkOpacity(float angle, int i, int divisor) {
  const int64_t step = static_cast<int64_t>(std::trunc(i * 30.0 / divisor));
  const int64_t turn = static_cast<int64_t>(std::trunc(angle));
  float f = static_cast<float>((turn - step + 30) % 30) / 30;
  if (f > 1) f = std::fabs(f - 2);
  return 1 - f;
}

void TsgAniIndicator::Paint() {
  scene::TsgCanvas* c = Canvas();
  if (!c) return;
  const float opacity = GetAbsoluteOpacity();
  // Example: 74 by 100 gives r 37, mark size s 10, and rr 27, the radius at which the marks sit.
  const float r = std::min(Width(), Height()) / 2;
  const float s = r / 3.7f;
  const float rr = r - s;
  const scene::TsgPoint centre{Width() / 2, Height() / 2};
  const float angle = inner_->RotateAngle();
  if (style_ == sgAniIndicatorLine) {
    c->Stroke()->SetStyle(scene::sgBrushSolid);
    c->StrokeThickness = s / 2;
    // 12 spokes, 30 degrees apart, each from radius rr in to rr/2.
    for (int i = 0; i < 12; ++i) {
      const float a = scene::sgDegToRad(i * 30.0f);
      const float cs = std::cos(a), sn = std::sin(a);
      const scene::TsgPoint outer{centre.X + rr * cs, centre.Y + rr * sn};
      const scene::TsgPoint inner{centre.X + rr / 2 * cs, centre.Y + rr / 2 * sn};
      c->Stroke()->SetSolidColor(0xFFBABABAu);
      c->DrawLine(outer, inner, opacity);
      // Disabled, only the grey base spokes are drawn; enabled, a darker line with per-spoke
      // opacity is drawn over each one.
      if (!enabled_) continue;
      c->Stroke()->SetSolidColor(0xFF000000u);
      c->DrawLine(outer, inner, MarkOpacity(angle, i, 12) * opacity);
    }
    return;
  }
  c->Stroke()->SetStyle(scene::sgBrushNone);
  c->Fill()->SetStyle(scene::sgBrushSolid);
  // 8 dots, 45 degrees apart, each of radius s. The divisor 7 spreads their steps from 0 for i 0
  // to 30 for i 7.
  for (int i = 0; i < 8; ++i) {
    const float a = scene::sgDegToRad(i * 45.0f);
    const float x = centre.X + rr * std::cos(a);
    const float y = centre.Y + rr * std::sin(a);
    const scene::TsgRect dot{x - s, y - s, x + s, y + s};
    c->Fill()->SetSolidColor(0xFFBABABAu);
    c->FillEllipse(dot, opacity);
    if (!enabled_) continue;
    c->Fill()->SetSolidColor(0xFF000000u);
    c->FillEllipse(dot, MarkOpacity(angle, i, 7) * opacity);
  }
}

}  // namespace kelm::scenectrls
