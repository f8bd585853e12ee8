// Keeps a scene from queueing update rectangles while a scope changes many
// objects; the scope's owner repaints what changed once afterwards. A null
// scene holds nothing.
#pragma once

#include "scene/sg_scene_intf.h"

namespace kelm::scene {

class HoldSceneUpdates {
 public:
  explicit HoldSceneUpdates(IsgScene* scene) : scene_(scene) {
    if (!scene_) return;
    saved_ = scene_->GetDisableUpdate();
    scene_->SetDisableUpdate(true);
  }
  ~HoldSceneUpdates() {
    if (scene_) scene_->SetDisableUpdate(saved_);
  }
  HoldSceneUpdates(const HoldSceneUpdates&) = delete;
  HoldSceneUpdates& operator=(const HoldSceneUpdates&) = delete;

 private:
  IsgScene* scene_;
  bool saved_ = false;
};

}  // namespace kelm::scene
