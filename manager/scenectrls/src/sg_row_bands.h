// Selection bands of row controls: runs of adjacent selected rows merged
// into one rectangle each and shown by clones of a style part, made once
// and reused; and a drag started with the control's picture.
#pragma once

#include <vector>

#include "scene/sg_visual.h"

namespace kelm::scenectrls {

class TsgRowBands {
 public:
  // Rows come in display order; a selected row right after a selected one
  // joins its band. Rectangles are in host's coordinates.
  void AddRow(scene::TsgVisualObject* host, scene::TsgVisualObject* row, bool selected);
  // One clone of part per band (the missing ones made, owned by owner,
  // parented beside part), the rest hidden; all hidden when hide.
  void Show(scene::TsgVisualObject* part, classlib::TComponent* owner,
            std::vector<scene::TsgVisualObject*>& clones, bool hide) const;
  const std::vector<scene::TsgRect>& Bands() const { return bands_; }

 private:
  std::vector<scene::TsgRect> bands_;
  bool previousSelected_ = false;
};

// Starts the scene's drag of dragged with a picture of control; the
// picture is freed afterwards, as the host only reads it.
void BeginDragWithPicture(scene::TsgVisualObject* control, scene::TsgObject* dragged);

}  // namespace kelm::scenectrls
