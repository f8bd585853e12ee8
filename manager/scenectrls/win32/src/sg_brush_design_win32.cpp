// The brush designer form, the modal run behind TsgBrushDialog and the
// shared modeless designer.
#include "scenectrls/sg_brush_design_win32.h"

#include <algorithm>
#include <cmath>

#include "classlib/classdef.h"
#include "classlib/dialogs.h"
#include "classlib/sysutils.h"
#include "classlib/typinfo.h"
#include "scene/sg_visual.h"
#include "scenectrls/sg_bitmap_editor_win32.h"
#include "scenectrls/sg_panels.h"
#include "classlib/scope_guards.h"

namespace kelm::scenectrls {
namespace {

// A listed brush's row.
constexpr float kBrushRowHeight = 23;

// The shared modeless designer. The destructor sets it back to nil, so SharedBrushDesign never
// hands out a freed form.
TsgBrushDesign* g_shared = nullptr;

std::u16string ColorText(scene::TsgColor c) {
  return classlib::AsciiToWide(scene::sgColorToStr(c));
}

// Replaces each UTF-16 unit from 0x80 up with '?'; for example, "Brüsh" becomes "Br?sh".
std::string Narrow(const std::u16string& text) {
  std::string s;
  for (char16_t ch : text) s += ch < 0x80 ? static_cast<char>(ch) : '?';
  return s;
}

void ShowChannels(scene::TsgColor color, TsgNumberBox* r, TsgNumberBox* g, TsgNumberBox* b,
                  TsgNumberBox* a) {
  const TsgChannels ch = sgChannelsOfColor(color);
  r->SetValue(static_cast<float>(ch.R));
  g->SetValue(static_cast<float>(ch.G));
  b->SetValue(static_cast<float>(ch.B));
  a->SetValue(static_cast<float>(ch.A));
}

scene::TsgColor ChannelsColor(const TsgNumberBox* r, const TsgNumberBox* g, const TsgNumberBox* b,
                              const TsgNumberBox* a) {
  return sgColorOfChannels(r->Value(), g->Value(), b->Value(), a->Value());
}

// Makes the client as high as the button row needs: the row's bottom,
// counted from the top of the window's content, plus the window's top and
// bottom margins, truncated. The window's content starts below its top
// margin, so that is the row's bottom in the form plus the bottom margin.
// The parts above the row have heights of their own: what is shown above
// it (the brush list, the resource button) moves it and so the height.
void FitClientToButtonRow(TsgBrushDesign& form) {
  scene::TsgVisualObject* row = form.btnOK->VisualParent();
  TsgWindow* window = nullptr;
  // Walks up from the row's parent to the nearest TsgWindow; without one the client height is left
  // as it is.
  for (scene::TsgObject* p = row ? row->Parent() : nullptr; p && !window; p = p->Parent())
    window = dynamic_cast<TsgWindow*>(p);
  if (!window) return;
  // Realigned first, so the row's position reflects the parts currently shown above it.
  window->Realign();
  const float bottom = row->LocalToAbsolute({0, row->Height()}).Y;
  form.SetClientHeight(static_cast<int>(std::trunc(bottom + window->Margins()->Bottom())));
}

}  // namespace

// Registers each handler under its name, so it can be found by that string.
CL_CLASS(TsgBrushDesign) {
  c.Method<&TsgBrushDesign::FormCreate>("FormCreate");
  c.Method<&TsgBrushDesign::FormClose>("FormClose");
  c.Method<&TsgBrushDesign::brushTabControlChange>("brushTabControlChange");
  c.Method<&TsgBrushDesign::solidQuadChange>("solidQuadChange");
  c.Method<&TsgBrushDesign::textSolidRChange>("textSolidRChange");
  c.Method<&TsgBrushDesign::textSolidHexChange>("textSolidHexChange");
  c.Method<&TsgBrushDesign::gradEditorChange>("gradEditorChange");
  c.Method<&TsgBrushDesign::gradQuadChange>("gradQuadChange");
  c.Method<&TsgBrushDesign::textGradRChange>("textGradRChange");
  c.Method<&TsgBrushDesign::textGradHexChange>("textGradHexChange");
  c.Method<&TsgBrushDesign::gradKindChange>("gradKindChange");
  c.Method<&TsgBrushDesign::gradAngleChange>("gradAngleChange");
  c.Method<&TsgBrushDesign::brushListChange>("brushListChange");
  c.Method<&TsgBrushDesign::btnSelectBitmapClick>("btnSelectBitmapClick");
  c.Method<&TsgBrushDesign::tileModeListChange>("tileModeListChange");
  c.Method<&TsgBrushDesign::resListChange>("resListChange");
  c.Method<&TsgBrushDesign::btnMakeResClick>("btnMakeResClick");
  c.Method<&TsgBrushDesign::btnOKClick>("btnOKClick");
  c.Method<&TsgBrushDesign::btnCancelClick>("btnCancelClick");
}

TsgBrushDesign::TsgBrushDesign(classlib::TComponent* AOwner) : TForm(AOwner) {}

// Drops every free notification the form asked for, so freed components no longer report to it.
TsgBrushDesign::~TsgBrushDesign() {
  if (g_shared == this) g_shared = nullptr;
  Unwatch(editedObject_);
  Unwatch(sceneComponent_);
  for (scene::TsgBrushObject* res : listedResources_) Unwatch(res);
}

// Binds each field to the stored component of the same name; the handlers assume these are set.
void TsgBrushDesign::FormCreate(classlib::TObject*) {
  sgBrushDesigner = FindComponentAs<scene::TsgScene>("sgBrushDesigner");
  brushList = FindComponentAs<TsgListBox>("brushList");
  brushTabControl = FindComponentAs<TsgTabControl>("brushTabControl");
  tabNone = FindComponentAs<TsgTabItem>("tabNone");
  tabSolid = FindComponentAs<TsgTabItem>("tabSolid");
  tabGradient = FindComponentAs<TsgTabItem>("tabGradient");
  tabBitmap = FindComponentAs<TsgTabItem>("tabBitmap");
  tabRes = FindComponentAs<TsgTabItem>("tabRes");
  bitmapImage = FindComponentAs<scene::TsgImage>("bitmapImage");
  btnSelectBitmap = FindComponentAs<TsgButton>("btnSelectBitmap");
  tileModeList = FindComponentAs<TsgPopupBox>("tileModeList");
  resList = FindComponentAs<TsgListBox>("resList");
  makeResLayout = FindComponentAs<scene::TsgVisualObject>("makeResLayout");
  btnMakeRes = FindComponentAs<TsgButton>("btnMakeRes");
  solidQuad = FindComponentAs<TsgColorQuad>("solidQuad");
  solidPicker = FindComponentAs<TsgColorPicker>("solidPicker");
  solidColorRect = FindComponentAs<TsgColorBox>("solidColorRect");
  textSolidR = FindComponentAs<TsgNumberBox>("textSolidR");
  textSolidG = FindComponentAs<TsgNumberBox>("textSolidG");
  textSolidB = FindComponentAs<TsgNumberBox>("textSolidB");
  textSolidA = FindComponentAs<TsgNumberBox>("textSolidA");
  textSolidHex = FindComponentAs<TsgTextBox>("textSolidHex");
  gradEditor = FindComponentAs<TsgGradientEdit>("gradEditor");
  gradQuad = FindComponentAs<TsgColorQuad>("gradQuad");
  gradPicker = FindComponentAs<TsgColorPicker>("gradPicker");
  gradColorRect = FindComponentAs<TsgColorBox>("gradColorRect");
  textGradR = FindComponentAs<TsgNumberBox>("textGradR");
  textGradG = FindComponentAs<TsgNumberBox>("textGradG");
  textGradB = FindComponentAs<TsgNumberBox>("textGradB");
  textGradA = FindComponentAs<TsgNumberBox>("textGradA");
  textGradHex = FindComponentAs<TsgTextBox>("textGradHex");
  gradKind = FindComponentAs<TsgPopupBox>("gradKind");
  gradAngle = FindComponentAs<TsgAngleButton>("gradAngle");
  gradAngleLabel = FindComponentAs<TsgLabel>("gradAngleLabel");
  btnOK = FindComponentAs<TsgButton>("btnOK");
  btnCancel = FindComponentAs<TsgButton>("btnCancel");
}

// Freeing on close lets the shared designer go away; its destructor then clears g_shared.
void TsgBrushDesign::FormClose(classlib::TObject*, classlib::TCloseAction& action) {
  // A modal run is freed by whoever ran it.
  if (!IsShownModally()) action = classlib::TCloseAction::caFree;
}

// brushOfObject_ is true only when there is a brush. With a nil brush the controls keep showing
// whatever they showed before. Each control is written under the guard, so their change events do
// not write back to the brush.
void TsgBrushDesign::SetBrush(scene::TsgBrush* brush, bool ofEditedObject) {
  brush_ = brush;
  brushOfObject_ = brush && ofEditedObject;
  if (!brush_) return;
  {
    classlib::TFlagGuard guard(updating_);
    // Tab indexes count the shown tabs only.
    const int style = brush_->Style();
    // A style past the last tab, or a hidden tab, leaves no tab selected (-1).
    TsgTabItem* tab = style < kBrushDesignTabs ? Tabs()[style] : nullptr;
    brushTabControl->SetItemIndex(tab && tab->Visible() ? tab->Index() : -1);
    solidPicker->SetColor(brush_->SolidColor());
    ShowSolidChannels(brush_->SolidColor(), true, true);
    scene::TsgGradient* gradient = brush_->Gradient();
    gradEditor->Gradient()->Assign(gradient);
    gradKind->SetItemIndex(gradient->Style());
    if (gradient->IsLinear()) {
      gradAngle->SetValue(sgGradientAngleOfLine(gradient->StartPosition()->GetPoint(),
                                                gradient->StopPosition()->GetPoint(),
                                                gradAngle->Value()));
    }
    gradAngle->SetVisible(gradient->IsLinear());
    bitmapImage->Bitmap()->Assign(brush_->Bitmap()->Bitmap());
    tileModeList->SetItemIndex(brush_->Bitmap()->WrapMode());
    // The brush's row is selected only when it is listed; otherwise the list selection is left
    // alone.
    const auto listed = std::find(listedBrushes_.begin(), listedBrushes_.end(), brush_);
    if (listed != listedBrushes_.end())
      brushList->SetItemIndex(static_cast<int>(listed - listedBrushes_.begin()));
  }
  // Runs outside the guard, since BuildResourceList takes it itself; the resource list is built
  // only for resource brushes.
  if (brush_->Style() == scene::sgBrushResource) BuildResourceList();
  ShowStopColor();
}

void TsgBrushDesign::Watch(classlib::TComponent* c) {
  if (c) c->FreeNotification(this);
}

void TsgBrushDesign::Unwatch(classlib::TComponent* c) {
  if (c) c->RemoveFreeNotification(this);
}

// If the edited object or its scene is freed, everything is forgotten. If a listed resource is
// freed, its entry and the row at the same index are removed, so rows and listedResources_ stay
// aligned. While the form is being destroyed, only the vector is updated.
void TsgBrushDesign::Notification(classlib::TComponent* AComponent, classlib::TOperation op) {
  inherited::Notification(AComponent, op);
  if (op != classlib::TOperation::opRemove || !AComponent) return;
  if (AComponent == editedObject_ || AComponent == sceneComponent_) {
    ForgetEditedObject();
    return;
  }
  // A listed resource freed: its row goes with it.
  const auto gone = std::find(listedResources_.begin(), listedResources_.end(), AComponent);
  if (gone == listedResources_.end()) return;
  const int row = static_cast<int>(gone - listedResources_.begin());
  listedResources_.erase(gone);
  if (ComponentState().Contains(classlib::csDestroying)) return;
  classlib::TFlagGuard guard(updating_);
  // Under the guard, so the removal's list change does not assign a resource to the brush.
  classlib::Free(resList->ItemByIndex(row));
}

// The brush is let go only when it came from the edited object. A brush set on its own, such as a
// dialog's brush, stays edited.
void TsgBrushDesign::ForgetEditedObject() {
  Unwatch(editedObject_);
  Unwatch(sceneComponent_);
  editedObject_ = nullptr;
  sceneComponent_ = nullptr;
  scene_ = nullptr;
  if (brushOfObject_) {
    brush_ = nullptr;
    brushOfObject_ = false;
  }
  listedBrushes_.clear();
  for (scene::TsgBrushObject* res : listedResources_) Unwatch(res);
  listedResources_.clear();
  // The form's own lists go with the form.
  if (!ComponentState().Contains(classlib::csDestroying)) {
    classlib::TFlagGuard guard(updating_);
    if (brushList) brushList->Clear();
    if (resList) resList->Clear();
  }
}

// The scene is the scene object's own scene, or the object itself when it is a scene.
// sceneComponent_ is nil when it is the object itself, so that component is not watched twice.
void TsgBrushDesign::SetEditedObject(classlib::TComponent* object) {
  ForgetEditedObject();
  if (!object) return;
  editedObject_ = object;
  if (auto* sceneObject = dynamic_cast<scene::TsgObject*>(object))
    scene_ = sceneObject->Scene();
  else
    scene_ = dynamic_cast<scene::IsgScene*>(object);
  sceneComponent_ = scene_ ? scene_->GetComponent() : nullptr;
  if (sceneComponent_ == object) sceneComponent_ = nullptr;
  Watch(editedObject_);
  Watch(sceneComponent_);
  classlib::TFlagGuard guard(updating_);
  brushList->Clear();
  float height = 4;
  // A brush is listed for each class-typed property with a getter whose declared class is named
  // exactly "TsgBrush" and whose value is a non-nil TsgBrush. The list is 4 high plus 23 per row;
  // for example, 3 brushes make it 73 high.
  for (const classlib::TPropInfo* prop : object->ClassType()->Properties()) {
    if (prop->Kind() != classlib::TTypeKind::Class || !prop->GetObj) continue;
    const classlib::TClass cls = prop->PropType->ClassType();
    if (!cls || cls->ClassName() != "TsgBrush") continue;
    auto* brush = dynamic_cast<scene::TsgBrush*>(prop->GetObj(object));
    if (!brush) continue;
    auto* item = classlib::New<TsgListBoxItem>(this);
    item->SetHeight(kBrushRowHeight);
    item->SetTextProp(classlib::AsciiToWide(prop->Name));
    brushList->AddObject(item);
    listedBrushes_.push_back(brush);
    height += kBrushRowHeight;
  }
  brushList->SetHeight(height);
  // The window lays the list out again at its new height, and the list
  // its rows.
  if (auto* window = dynamic_cast<scene::TsgVisualObject*>(brushList->Parent())) window->Realign();
  brushList->Realign();
  // The first listed brush is taken only when none is set, so a brush set earlier, such as a
  // dialog's, is kept. Row 0 is selected under the guard, so brushListChange does not fire.
  if (!brush_ && !listedBrushes_.empty()) SetBrush(listedBrushes_.front(), true);
  if (!listedBrushes_.empty()) brushList->SetItemIndex(0);
}

// Only visual objects are repainted; a scene or any other component is not repainted here.
void TsgBrushDesign::RepaintEditedObject() {
  if (auto* visual = dynamic_cast<scene::TsgVisualObject*>(editedObject_)) visual->Repaint();
}

void TsgBrushDesign::brushListChange(classlib::TObject*) {
  // Ignored while there is no edited object, and for indexes outside the listed brushes.
  if (updating_ || !scene_ || !editedObject_) return;
  const int i = brushList->ItemIndex();
  if (i < 0 || i >= static_cast<int>(listedBrushes_.size())) return;
  SetBrush(listedBrushes_[static_cast<size_t>(i)], true);
}

// The editor is owned by the application but freed on every exit. It starts from the image's
// bitmap. brush_ is checked again after the modal run, because the edited object may have been
// freed during it, which lets go of its brush.
void TsgBrushDesign::btnSelectBitmapClick(classlib::TObject*) {
  if (!brush_) return;
  auto* editor = classlib::New<TsgBitmapEditor>(classlib::Application);
  classlib::TScopeExit cleanup([&] { classlib::Free(editor); });
  editor->AssignFromBitmap(bitmapImage->Bitmap());
  if (editor->ShowModal() == classlib::mrOk && brush_) {
    // The cropped or whole result goes into the image first, then is copied from there into the
    // brush's bitmap.
    editor->AssignToBitmap(bitmapImage->Bitmap());
    brush_->Bitmap()->Bitmap()->Assign(bitmapImage->Bitmap());
    RepaintEditedObject();
    bitmapImage->Repaint();
  }
}

void TsgBrushDesign::tileModeListChange(classlib::TObject*) {
  if (!brush_ || updating_) return;
  const int mode = tileModeList->ItemIndex();
  // Indexes outside the wrap modes, including -1, are ignored.
  if (mode < scene::sgWrapTile || mode > scene::sgWrapTileStretch) return;
  brush_->Bitmap()->SetWrapMode(static_cast<scene::TsgWrapMode>(mode));
  RepaintEditedObject();
}

// Needs a brush, a scene and a root. The list is rebuilt from scratch: old resources are
// unwatched, and each TsgBrushObject in the root's tree gets a row with a swatch filled from that
// resource. The swatch is 19 wide, the row height minus 4. Each listed resource is watched so that
// its row can go when it is freed.
void TsgBrushDesign::BuildResourceList() {
  if (!brush_ || !scene_ || !scene_->GetRoot()) return;
  classlib::TFlagGuard guard(updating_);
  resList->Clear();
  for (scene::TsgBrushObject* res : listedResources_) Unwatch(res);
  listedResources_.clear();
  std::vector<scene::TsgObject*> tree;
  scene_->GetRoot()->CollectTree(tree);
  int current = -1;
  for (scene::TsgObject* o : tree) {
    auto* res = dynamic_cast<scene::TsgBrushObject*>(o);
    if (!res) continue;
    auto* item = classlib::New<TsgListBoxItem>(this);
    item->SetTextProp(classlib::AsciiToWide(res->ResourceName()));
    auto* swatch = classlib::New<scene::TsgRectangle>(this);
    swatch->SetAlign(scene::vaLeft);
    swatch->Padding()->SetRect({2, 2, 2, 2});
    swatch->SetWidth(kBrushRowHeight - 4);
    swatch->SetHitTest(false);
    swatch->Fill()->SetStyle(scene::sgBrushResource);
    swatch->Fill()->Resource()->SetResource(res);
    swatch->Stroke()->SetColor("#80FFFFFF");
    item->AddObject(swatch);
    resList->AddObject(item);
    // The index is read before the push_back, so it equals the new row's index.
    if (brush_->Resource()->Resource() == res) current = static_cast<int>(listedResources_.size());
    listedResources_.push_back(res);
    Watch(res);
  }
  resList->Realign();
  // The brush's own resource is selected under the guard, or none (-1) when it is not found.
  resList->SetItemIndex(current);
}

void TsgBrushDesign::resListChange(classlib::TObject*) {
  if (!brush_ || updating_) return;
  const int i = resList->ItemIndex();
  if (i < 0 || i >= static_cast<int>(listedResources_.size())) return;
  scene::TsgBrushObject* res = listedResources_[static_cast<size_t>(i)];
  // The assign comes first, so the resource link and the resource style are the last values
  // written to the brush.
  brush_->Assign(res->Brush());
  brush_->Resource()->SetResource(res);
  brush_->SetStyle(scene::sgBrushResource);
  RepaintEditedObject();
}

// The form's Tag is the counter: it is raised until the owner holds no component of that name. For
// example, with Tag 0 and an owner holding Brush1, the proposal is Brush2. A cancelled query keeps
// the raised Tag.
void TsgBrushDesign::btnMakeResClick(classlib::TObject*) {
  if (!brush_ || !scene_ || !scene_->GetRoot()) return;
  classlib::TComponent* owner = scene_->GetOwner();
  // No form designer at run time: the designer's own counter makes the
  // proposal, skipping names the owner already holds.
  std::string proposal;
  do {
    SetTag(Tag() + 1);
    proposal = "Brush" + std::to_string(Tag());
  } while (owner && owner->FindComponent(proposal));
  std::u16string answer = classlib::AsciiToWide(proposal);
  if (!classlib::InputQuery(u"New TsgBrushObject", u"Enter resource name:", answer)) return;
  const std::string name = Narrow(answer);
  auto* res = classlib::New<scene::TsgBrushObject>(owner);
  // If anything before Dismiss throws, the scope guard frees the new resource, so a half-made
  // resource is not left in the owner.
  classlib::TScopeExit failed([&] { classlib::Free(res); });
  // Named before it joins the tree: a bad name leaves nothing behind.
  res->SetName(name);
  res->SetResourceName(name);
  res->Brush()->Assign(brush_);
  scene_->GetRoot()->AddObject(res);
  failed.Dismiss();
  // Rebuilt so that the new resource appears in the list.
  BuildResourceList();
}

// The flags let the caller skip the control being typed into, so its text is not rewritten while
// the user types.
void TsgBrushDesign::ShowSolidChannels(scene::TsgColor color, bool boxes, bool text) {
  classlib::TFlagGuard guard(updating_);
  if (boxes) ShowChannels(color, textSolidR, textSolidG, textSolidB, textSolidA);
  if (text) textSolidHex->SetText(ColorText(color));
}

scene::TsgGradientPoint* TsgBrushDesign::CurrentStop() const {
  scene::TsgGradientPoints* points = gradEditor->Gradient()->Points();
  const int i = gradEditor->CurrentPoint();
  // Nil when the editor has no current point (-1) or its index is out of range.
  return i >= 0 && i < points->Count() ? points->Points(i) : nullptr;
}

void TsgBrushDesign::ShowStopColor() {
  scene::TsgGradientPoint* stop = CurrentStop();
  if (!stop) return;
  classlib::TFlagGuard guard(updating_);
  gradPicker->SetColor(stop->IntColor());
  ShowChannels(stop->IntColor(), textGradR, textGradG, textGradB, textGradA);
  textGradHex->SetText(ColorText(stop->IntColor()));
}

// The editor's gradient is the working copy: the stop is changed there, then the whole gradient is
// copied into the brush.
void TsgBrushDesign::WriteStopColor(scene::TsgColor color) {
  scene::TsgGradientPoint* stop = CurrentStop();
  if (!stop) return;
  stop->SetIntColor(color);
  brush_->Gradient()->Assign(gradEditor->Gradient());
  gradEditor->Repaint();
}

// The shown tab is mapped to its position in Tabs(), which is the style number, so hidden tabs do
// not shift the style. For example, with None and Solid hidden the gradient tab is index 0, but
// its position in Tabs() is 2.
void TsgBrushDesign::brushTabControlChange(classlib::TObject*) {
  if (!brush_ || updating_) return;
  TsgTabItem* tab = brushTabControl->TabByIndex(brushTabControl->ItemIndex());
  const std::array<TsgTabItem*, kBrushDesignTabs> tabs = Tabs();
  const auto found = std::find(tabs.begin(), tabs.end(), tab);
  if (!tab || found == tabs.end()) return;
  const int style = static_cast<int>(found - tabs.begin());
  brush_->SetStyle(static_cast<scene::TsgBrushStyle>(style));
  if (style == scene::sgBrushGradient) {
    ShowStopColor();
    gradAngleLabel->SetTextProp(
        classlib::AsciiToWide(std::to_string(static_cast<int>(gradAngle->Value()))));
  }
  // The make-resource button shows for solid, gradient and bitmap brushes. For none and resource
  // brushes, the resource list is rebuilt.
  const bool makeRes = style != scene::sgBrushNone && style != scene::sgBrushResource;
  btnMakeRes->SetVisible(makeRes);
  if (!makeRes) BuildResourceList();
  RepaintEditedObject();
}

// The quad edits only red, green and blue; the alpha is kept from the brush. For example, a brush
// of 0x80FF0000 and a quad colour of 0xFF00FF00 give 0x8000FF00. The alpha is written back to the
// quad under the guard, so that write does not fire this handler again.
void TsgBrushDesign::solidQuadChange(classlib::TObject*) {
  if (!brush_ || updating_) return;
  const scene::TsgColor alpha = brush_->SolidColor() >> 24;
  {
    classlib::TFlagGuard guard(updating_);
    solidQuad->SetAlpha(static_cast<float>(alpha) / 255);
  }
  const scene::TsgColor color = (solidQuad->QuadColor() & 0xFFFFFFu) | alpha << 24;
  brush_->SetSolidColor(color);
  ShowSolidChannels(color, true, true);
}

// The brush is written first; the picker is then set under the guard, so its change event does not
// write the brush again.
void TsgBrushDesign::TypedSolidColor(scene::TsgColor color, bool boxes, bool text) {
  brush_->SetSolidColor(color);
  {
    classlib::TFlagGuard guard(updating_);
    solidPicker->SetColor(color);
  }
  ShowSolidChannels(color, boxes, text);
}

void TsgBrushDesign::textSolidRChange(classlib::TObject*) {
  if (!brush_ || updating_) return;
  // The four channel boxes make the colour; only the hex text is refreshed, because the boxes
  // already hold the typed values.
  TypedSolidColor(ChannelsColor(textSolidR, textSolidG, textSolidB, textSolidA), false, true);
}

void TsgBrushDesign::textSolidHexChange(classlib::TObject*) {
  if (!brush_ || updating_) return;
  // A typed hex colour refreshes the channel boxes but leaves the text being typed.
  TypedSolidColor(scene::sgStrToColor(Narrow(textSolidHex->Text())), true, false);
}

void TsgBrushDesign::gradEditorChange(classlib::TObject*) {
  if (!brush_ || updating_) return;
  // The editor's gradient, changed by the user, is copied to the brush, and the colour controls
  // then show the current stop.
  brush_->Gradient()->Assign(gradEditor->Gradient());
  ShowStopColor();
}

void TsgBrushDesign::gradQuadChange(classlib::TObject*) {
  if (!brush_ || updating_) return;
  scene::TsgGradientPoint* stop = CurrentStop();
  if (!stop) return;
  // The stop keeps its alpha; only red, green and blue come from the quad.
  const scene::TsgColor color =
      (gradQuad->QuadColor() & 0xFFFFFFu) | (stop->IntColor() & 0xFF000000u);
  // Held for the whole update, so the picker and the boxes written here do not fire their own
  // handlers.
  classlib::TFlagGuard guard(updating_);
  WriteStopColor(color);
  ShowChannels(gradColorRect->Color(), textGradR, textGradG, textGradB, textGradA);
  textGradHex->SetText(ColorText(gradColorRect->Color()));
}

void TsgBrushDesign::TypedStopColor(scene::TsgColor color, bool boxes, bool text) {
  classlib::TFlagGuard guard(updating_);
  WriteStopColor(color);
  gradPicker->SetColor(color);
  if (boxes) ShowChannels(color, textGradR, textGradG, textGradB, textGradA);
  if (text) textGradHex->SetText(ColorText(color));
}

void TsgBrushDesign::textGradRChange(classlib::TObject*) {
  if (!brush_ || updating_) return;
  TypedStopColor(ChannelsColor(textGradR, textGradG, textGradB, textGradA), false, true);
}

void TsgBrushDesign::textGradHexChange(classlib::TObject*) {
  if (!brush_ || updating_) return;
  TypedStopColor(scene::sgStrToColor(Narrow(textGradHex->Text())), true, false);
}

void TsgBrushDesign::gradKindChange(classlib::TObject*) {
  if (!brush_ || updating_) return;
  // Any index other than radial, including -1, counts as linear. The angle button shows only for
  // linear gradients.
  const bool linear = gradKind->ItemIndex() != scene::sgRadialGradient;
  gradEditor->Gradient()->SetStyle(linear ? scene::sgLinearGradient : scene::sgRadialGradient);
  brush_->Gradient()->Assign(gradEditor->Gradient());
  gradAngle->SetVisible(linear);
}

void TsgBrushDesign::gradAngleChange(classlib::TObject*) {
  if (!brush_ || updating_) return;
  sgSetGradientAngle(*gradEditor->Gradient(), gradAngle->Value());
  brush_->Gradient()->Assign(gradEditor->Gradient());
  gradEditor->Repaint();
  // The label shows the angle truncated to a whole number; for example, 45.7 shows as "45".
  gradAngleLabel->SetTextProp(
      classlib::AsciiToWide(std::to_string(static_cast<int>(gradAngle->Value()))));
}

void TsgBrushDesign::btnOKClick(classlib::TObject*) { SetModalResult(classlib::mrOk); }

void TsgBrushDesign::btnCancelClick(classlib::TObject*) { SetModalResult(classlib::mrCancel); }

// The form is freed on every exit, and the result is taken before the scope closes. Bit i of
// ShowStyles shows tab i; for example, 0b00110 shows only solid and gradient.
bool RunBrushDesign(TsgBrushDialog& dialog) {
  auto* form = classlib::New<TsgBrushDesign>(classlib::Application);
  bool confirmed = false;
  {
    classlib::TScopeExit cleanup([&] { classlib::Free(form); });
    form->SetCaption(dialog.Title());
    const std::array<TsgTabItem*, kBrushDesignTabs> tabs = form->Tabs();
    form->brushTabControl->SetItemIndex(-1);
    for (int i = 0; i < kBrushDesignTabs; ++i)
      tabs[i]->SetVisible((dialog.ShowStyles() & (1u << i)) != 0);
    form->brushTabControl->Realign();
    form->btnOK->SetVisible(true);
    form->btnCancel->SetVisible(true);
    form->makeResLayout->SetVisible(dialog.ShowMakeResource());
    // The brush is set before the edited object and is not marked as the object's. SetEditedObject
    // then keeps it rather than taking the first listed brush, and does not let go of it.
    form->SetBrush(dialog.Brush());
    if (dialog.ShowBrushList() && dialog.Component()) {
      form->SetEditedObject(dialog.Component());
      form->brushList->SetVisible(true);
    }
    // Runs last, once every part's visibility is settled, because those parts decide where the
    // button row sits.
    FitClientToButtonRow(*form);
    confirmed = form->ShowModal() == classlib::mrOk;
  }
  return confirmed;
}

TsgBrushDesign* SharedBrushDesign() { return g_shared; }

// The designer is made on first use. Its brush is cleared first, so for a scene or scene object
// SetEditedObject takes the first listed brush. A brush counts as the owner's, and is let go when
// the owner is freed, only when there is an owner. Any other object that is not a component lists
// nothing.
void EditBrushOf(classlib::TPersistent* object, classlib::TComponent* owner) {
  if (!g_shared) g_shared = classlib::New<TsgBrushDesign>(classlib::Application);
  TsgBrushDesign* form = g_shared;
  form->SetBrush(nullptr);
  if (auto* brush = dynamic_cast<scene::TsgBrush*>(object)) {
    form->SetEditedObject(owner);
    form->SetBrush(brush, owner != nullptr);
  } else {
    form->SetEditedObject(dynamic_cast<classlib::TComponent*>(object));
  }
  form->brushList->SetVisible(form->EditedObject() != nullptr);
  form->Show();
}

}  // namespace kelm::scenectrls
