// The brush designer's arithmetic and the brush dialog. The designer form
// itself is a window (the Win32 part installs it through
// SetBrushDesignerEntry); what it computes lives here so it runs natively.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "classlib/component.h"
#include "scene/sg_brush.h"
#include "scene/sg_types.h"

namespace kelm::scenectrls {

// A bit per scene::TsgBrushStyle.
using TsgBrushStyles = uint32_t;
inline constexpr TsgBrushStyles sgBrushStyleBit(scene::TsgBrushStyle s) { return 1u << s; }
inline constexpr TsgBrushStyles sgDesignerBrushStyles =
    sgBrushStyleBit(scene::sgBrushNone) | sgBrushStyleBit(scene::sgBrushSolid) |
    sgBrushStyleBit(scene::sgBrushGradient) | sgBrushStyleBit(scene::sgBrushBitmap) |
    sgBrushStyleBit(scene::sgBrushResource);

// The linear gradient's line for an angle in degrees (counter-clockwise,
// y downwards), in positions relative to the shape: the line is lengthened
// up to 1.42 so a diagonal reaches the corners.
struct TsgGradientLine {
  scene::TsgPoint Start;
  scene::TsgPoint Stop;
};
TsgGradientLine sgGradientLineOfAngle(float degrees);
// The angle a line reads back as. A vertical line (equal X) is -90 when the
// stop lies below the start and 90 when above; a line of no length reads
// as `current`.
float sgGradientAngleOfLine(const scene::TsgPoint& start, const scene::TsgPoint& stop,
                            float current);
// Writes the line of the angle into a gradient's start and stop positions.
void sgSetGradientAngle(scene::TsgGradient& gradient, float degrees);

// The colour of four channel values 0..255 (each truncated and clamped).
scene::TsgColor sgColorOfChannels(float r, float g, float b, float a);
struct TsgChannels {
  int R, G, B, A;
};
TsgChannels sgChannelsOfColor(scene::TsgColor color);

class TsgBrushDialog;
// Runs the designer modally on the dialog's settings, editing its Brush;
// true when closed with "OK".
using TsgBrushDesignerEntry = std::function<bool(TsgBrushDialog& dialog)>;
// Answers the entry it replaces; an empty one removes it.
TsgBrushDesignerEntry SetBrushDesignerEntry(TsgBrushDesignerEntry entry);

// Runs the brush designer on a brush of its own.
class TsgBrushDialog : public classlib::TComponent {
  CL_DECLARE_CLASS(TsgBrushDialog, TComponent)
 public:
  explicit TsgBrushDialog(classlib::TComponent* AOwner);
  ~TsgBrushDialog() override;
  void Notification(classlib::TComponent* AComponent, classlib::TOperation op) override;

  TsgBrushStyles ShowStyles() const { return showStyles_; }
  void SetShowStyles(TsgBrushStyles v) { showStyles_ = v; }
  bool ShowBrushList() const { return showBrushList_; }
  void SetShowBrushList(bool v) { showBrushList_ = v; }
  bool ShowMakeResource() const { return showMakeResource_; }
  void SetShowMakeResource(bool v) { showMakeResource_ = v; }
  const std::u16string& Title() const { return title_; }
  void SetTitle(const std::u16string& v) { title_ = v; }

  scene::TsgBrush* Brush() const { return brush_; }
  // An object whose brushes the designer lists; forgotten when freed.
  classlib::TComponent* Component() const { return component_; }
  void SetComponent(classlib::TComponent* v);

  // Raises EsgDialogMissing when no designer is installed.
  bool Execute();

 private:
  TsgBrushStyles showStyles_ = sgDesignerBrushStyles;
  bool showBrushList_ = true;
  bool showMakeResource_ = false;
  std::u16string title_ = u"Brush";
  scene::TsgBrush* brush_;
  classlib::TComponent* component_ = nullptr;
};

// Edits a gradient through the dialog (the gradient tab only, no list);
// the gradient changes only when confirmed.
bool EditGradient(scene::TsgGradient& gradient);

// Serves the controls' brush dialog entry (SetBrushDialogEntry) with
// TsgBrushDialog: the brush is edited on a copy and written back only
// when confirmed.
void InstallBrushDialog();

}  // namespace kelm::scenectrls
