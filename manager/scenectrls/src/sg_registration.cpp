// The start-up table of the scene controls. The order and the categories
// are what the designer lists; classes still to come take their places in
// the lists below.
#include "scenectrls/sg_registration.h"

#include "scene/sg_classes.h"
#include "scene/sg_control.h"
#include "scenectrls/sg_buttons.h"
#include "scenectrls/sg_calendar.h"
#include "scenectrls/sg_check_boxes.h"
#include "scenectrls/sg_color_controls.h"
#include "scenectrls/sg_compound.h"
#include "scenectrls/sg_extra_controls.h"
#include "scenectrls/sg_grid.h"
#include "scenectrls/sg_inspector.h"
#include "scenectrls/sg_labels.h"
#include "scenectrls/sg_layouts.h"
#include "scenectrls/sg_list_box.h"
#include "scenectrls/sg_memo.h"
#include "scenectrls/sg_panels.h"
#include "scenectrls/sg_picture_buttons.h"
#include "scenectrls/sg_popup_box.h"
#include "scenectrls/sg_splitter_expander.h"
#include "scenectrls/sg_tab_control.h"
#include "scenectrls/sg_text_box.h"
#include "scenectrls/sg_tracks.h"
#include "scenectrls/sg_tree_view.h"
#include "scenectrls/sg_value_controls.h"

namespace kelm::scenectrls {

// Everything here runs once per process; the flag is set before any registration, so a call made
// again during registration also returns at once.
void RegisterSceneControlClasses() {
  static bool done = false;
  if (done) return;
  done = true;
  // Core scene classes are registered before any control class.
  scene::RegisterSceneCoreClasses();
  // Streaming only: parts of other controls, not offered by the designer.
  classlib::RegisterClasses({TsgSelectionItem::StaticClass(), TsgThumb::StaticClass(),
                             TsgExpanderButton::StaticClass(), TsgScrollContent::StaticClass(),
                             TsgComboListBox::StaticClass(), TsgMemoLines::StaticClass()});
  // The Win32 start-up adds the window-control layout to "Layout".
  scene::RegisterSceneClasses("Layout",
                              {TsgLayout::StaticClass(), TsgScaledLayout::StaticClass(),
                               TsgGridLayout::StaticClass(), TsgSplitLayout::StaticClass()});
  // The window parts are offered on their own; TsgWindow itself is not registered.
  scene::RegisterSceneClasses("Windows",
                              {scene::TsgBackground::StaticClass(), TsgSizeGrip::StaticClass(),
                               TsgCloseButton::StaticClass()});
  // The calendar box joins "Boxes" further down, after the compound editors.
  scene::RegisterSceneClasses("Boxes", {TsgCheckBox::StaticClass(), TsgPathCheckBox::StaticClass(),
                                        TsgRadioButton::StaticClass(), TsgGroupBox::StaticClass(),
                                        TsgPopupBox::StaticClass()});
  // This is the general tab, which holds the panels, labels, tracks, scroll boxes and the tab
  // control.
  scene::RegisterSceneClasses(
      "Controls",
      {TsgPanel::StaticClass(), TsgCalloutPanel::StaticClass(), TsgLabel::StaticClass(),
       TsgValueLabel::StaticClass(), TsgImageControl::StaticClass(), TsgProgressBar::StaticClass(),
       TsgTrack::StaticClass(), TsgScrollBar::StaticClass(), TsgSmallScrollBar::StaticClass(),
       TsgAniIndicator::StaticClass(), TsgExpander::StaticClass(), TsgTrackBar::StaticClass(),
       TsgSplitter::StaticClass(), TsgScrollBox::StaticClass(), TsgVertScrollBox::StaticClass(),
       TsgFramedScrollBox::StaticClass(), TsgFramedVertScrollBox::StaticClass(),
       TsgTabControl::StaticClass()});
  // The plain and HUD list boxes are split between this call and the "HUD" calls below.
  scene::RegisterSceneClasses(
      "Lists",
      {TsgListBox::StaticClass(), TsgComboBox::StaticClass(), TsgStringListBox::StaticClass(),
       TsgStringComboBox::StaticClass(), TsgHorzListBox::StaticClass(),
       TsgImageListBox::StaticClass(), TsgHorzImageListBox::StaticClass()});
  // The calendar text box joins "Text Edits" further down.
  scene::RegisterSceneClasses(
      "Text Edits",
      {TsgTextBox::StaticClass(), TsgRoundTextBox::StaticClass(), TsgNumberBox::StaticClass(),
       TsgSpinBox::StaticClass(), TsgComboTextBox::StaticClass(), TsgComboTrackBar::StaticClass(),
       TsgTextBoxClearBtn::StaticClass(), TsgMemo::StaticClass()});
  // The tree view is the only class on its tab; its item goes to "Items".
  scene::RegisterSceneClasses("Trees", {TsgTreeView::StaticClass()});
  scene::RegisterSceneClasses(
      "Colors",
      {TsgHueTrackBar::StaticClass(), TsgAlphaTrackBar::StaticClass(), TsgBWTrackBar::StaticClass(),
       TsgColorQuad::StaticClass(), TsgColorPicker::StaticClass(), TsgGradientEdit::StaticClass(),
       TsgColorBox::StaticClass(), TsgColorPanel::StaticClass(), TsgComboColorBox::StaticClass()});
  // The header item joins "Items" near the end, after the grid.
  scene::RegisterSceneClasses(
      "Items",
      {TsgListBoxItem::StaticClass(), TsgImageListBoxItem::StaticClass(), TsgTabItem::StaticClass(),
       TsgHudTabItem::StaticClass(), TsgTreeViewItem::StaticClass()});
  // The tool variants of the bitmap and path buttons are listed here and not under "Buttons".
  scene::RegisterSceneClasses("Tool and Status",
                              {TsgStatusBar::StaticClass(), TsgToolBar::StaticClass(),
                               TsgToolButton::StaticClass(), TsgToolPathButton::StaticClass()});
  // This holds every button class from the picture-button file except the tool variants, alongside
  // the plain and popup buttons.
  scene::RegisterSceneClasses(
      "Buttons",
      {TsgButton::StaticClass(), TsgRoundButton::StaticClass(), TsgCircleButton::StaticClass(),
       TsgBitmapButton::StaticClass(), TsgPathButton::StaticClass(), TsgSpeedButton::StaticClass(),
       TsgCornerButton::StaticClass(), TsgColorButton::StaticClass(), TsgAngleButton::StaticClass(),
       TsgBitmapStateButton::StaticClass(), TsgPopupButton::StaticClass()});
  // TsgWindow is reached only as the HUD window's base.
  scene::RegisterSceneClasses(
      "HUD", {TsgHudPanel::StaticClass(),         TsgHudWindow::StaticClass(),
              TsgHudButton::StaticClass(),        TsgHudSpeedButton::StaticClass(),
              TsgHudAngleButton::StaticClass(),   TsgHudTrack::StaticClass(),
              TsgHudTrackBar::StaticClass(),      TsgHudScrollBar::StaticClass(),
              TsgHudPopupBox::StaticClass(),      TsgHudLabel::StaticClass(),
              TsgHudCheckBox::StaticClass(),      TsgHudRadioButton::StaticClass(),
              TsgHudGroupBox::StaticClass(),      TsgHudCloseButton::StaticClass(),
              TsgHudStatusBar::StaticClass(),     TsgHudSizeGrip::StaticClass(),
              TsgHudRoundButton::StaticClass(),   TsgHudCornerButton::StaticClass(),
              TsgHudCircleButton::StaticClass(),  TsgHudTabControl::StaticClass(),
              TsgHudMemo::StaticClass(),          TsgHudListBox::StaticClass(),
              TsgHudHorzListBox::StaticClass(),   TsgHudComboBox::StaticClass(),
              TsgHudStringListBox::StaticClass(), TsgHudStringComboBox::StaticClass(),
              TsgHudTextBox::StaticClass(),       TsgHudNumberBox::StaticClass(),
              TsgHudRoundTextBox::StaticClass(),  TsgHudSpinBox::StaticClass(),
              TsgHudComboTextBox::StaticClass(),  TsgHudComboTrackBar::StaticClass()});
  // The image lists' come after the text boxes'.
  scene::RegisterSceneClasses(
      "HUD", {TsgHudImageListBox::StaticClass(), TsgHudHorzImageListBox::StaticClass()});
  // "HUD" is named in three calls, and keeping them in this sequence keeps the designer's list
  // order: the main set first, then the image lists, then the colour controls.
  scene::RegisterSceneClasses(
      "HUD", {TsgHudHueTrackBar::StaticClass(), TsgHudAlphaTrackBar::StaticClass(),
              TsgHudBWTrackBar::StaticClass(), TsgHudComboColorBox::StaticClass()});
  // The calendar, the plot grid, the image viewer and the compound editors.
  scene::RegisterSceneClasses(
      "Ext. Controls",
      {TsgPhoneButton::StaticClass(), TsgDropTarget::StaticClass(), TsgImageViewer::StaticClass()});
  // The plot grid is the only class on "Math".
  scene::RegisterSceneClasses("Math", {TsgPlotGrid::StaticClass()});
  // TsgCalendar is listed with the compound editors, not under "Ext. Controls".
  scene::RegisterSceneClasses(
      "Compound", {TsgCompoundTrackBar::StaticClass(), TsgCompoundAngleBar::StaticClass(),
                   TsgCompoundTextBox::StaticClass(), TsgCompoundMemo::StaticClass(),
                   TsgCompoundNumberBox::StaticClass(), TsgCompoundPopupBox::StaticClass(),
                   TsgCompoundColorButton::StaticClass(), TsgCompoundImage::StaticClass(),
                   TsgCalendar::StaticClass()});
  // These two calls extend tabs used earlier, after the compound editors.
  scene::RegisterSceneClasses("Boxes", {TsgCalendarBox::StaticClass()});
  scene::RegisterSceneClasses("Text Edits", {TsgCalendarTextBox::StaticClass()});
  // The grid: cells and the string column stream only; header items join
  // the items.
  classlib::RegisterClasses({TsgTextCell::StaticClass(), TsgCheckCell::StaticClass(),
                             TsgProgressCell::StaticClass(), TsgPopupCell::StaticClass(),
                             TsgStringColumn::StaticClass()});
  // The header is offered with the grids, while its items go to "Items".
  scene::RegisterSceneClasses(
      "Grid", {TsgGrid::StaticClass(), TsgStringGrid::StaticClass(), TsgHeader::StaticClass()});
  // The column classes are offered on their own tab, while the string column is registered for
  // streaming only.
  scene::RegisterSceneClasses(
      "Grid Columns",
      {TsgColumn::StaticClass(), TsgCheckColumn::StaticClass(), TsgProgressColumn::StaticClass(),
       TsgPopupColumn::StaticClass(), TsgImageColumn::StaticClass()});
  // The header item is placed last on "Items", after the tree view item.
  scene::RegisterSceneClasses("Items", {TsgHeaderItem::StaticClass()});
  // The object inspector.
  scene::RegisterSceneClasses("Design", {TsgInspector::StaticClass()});
}

}  // namespace kelm::scenectrls
