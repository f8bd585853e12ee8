/*
 * Builds selection bands from rows fed in display order. AddRow turns each selected row's
 * rectangle into the host's coordinates and merges it into the last band when the row before it
 * was also selected; an unselected row ends the run. Show lays clones of a style part over those
 * bands. BeginDragWithPicture starts a scene drag with a bitmap of the control.
 */
#include "sg_row_bands.h"

#include "classlib/classdef.h"
#include "scene/sg_bitmap.h"
#include "scene/sg_classes.h"
#include "scene/sg_scene_intf.h"
#include "classlib/scope_guards.h"

namespace kelm::scenectrls {

using scene::TsgRect;
using scene::TsgVisualObject;

void TsgRowBands::AddRow(TsgVisualObject* host, TsgVisualObject* row, bool selected) {
  if (!selected) {
    previousSelected_ = false;
    return;
  }
  const scene::TsgPoint o = host->AbsoluteToLocal(row->LocalToAbsolute({0, 0}));
  const TsgRect r{o.X, o.Y, o.X + row->Width(), o.Y + row->Height()};
  // Example: rows 1, 2 and 4 selected and row 3 not gives two bands, the union of rows 1 and 2,
  // then row 4 alone.
  if (previousSelected_)
    bands_.back() = scene::sgUnionRect(bands_.back(), r);
  else
    bands_.push_back(r);
  previousSelected_ = true;
}

void TsgRowBands::Show(TsgVisualObject* part, classlib::TComponent* owner,
                       std::vector<TsgVisualObject*>& clones, bool hide) const {
  TsgVisualObject* host = part->VisualParent();
  if (!host) return;
  while (clones.size() < bands_.size()) {
    auto* clone = dynamic_cast<TsgVisualObject*>(scene::CloneSceneObject(part, owner));
    if (!clone) break;
    clone->SetResourceName("");
    host->AddObject(clone);
    clone->SetStored(false);
    clones.push_back(clone);
  }
  for (size_t i = 0; i < clones.size(); ++i) {
    TsgVisualObject* clone = clones[i];
    // With 2 bands and 3 clones kept from an earlier call, the third clone is hidden but stays in
    // the vector for reuse.
    if (hide || i >= bands_.size()) {
      clone->SetVisible(false);
      continue;
    }
    const TsgRect& r = bands_[i];
    clone->SetBounds(r.Left, r.Top, scene::sgRectWidth(r), scene::sgRectHeight(r));
    clone->SetVisible(true);
  }
}

void BeginDragWithPicture(TsgVisualObject* control, scene::TsgObject* dragged) {
  scene::IsgScene* scene = control->Scene();
  if (!scene) return;
  scene::TsgBitmap* picture = control->RenderToBitmap();
  // The picture is freed on scope exit, even if BeginDragDrop throws.
  classlib::TScopeExit cleanup([&] { classlib::Free(picture); });
  scene->BeginDragDrop(dragged, picture);
}

}  // namespace kelm::scenectrls
