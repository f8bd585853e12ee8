// The caption control base: text, font, alignment and foreground brush,
// handed to the style part "text".
#include "scenectrls/sg_text_control.h"

#include "classlib/classdef.h"
#include "classlib/datetime.h"
#include "scene/sg_classes.h"
#include "scene/sg_primitives.h"
#include "scene/sg_resources.h"

namespace kelm::scenectrls {

using scene::TsgText;
using scene::TsgTextAlign;

// Both alignments default to centre and AutoTranslate to true; Text is published through
// SetTextProp rather than ChangeText.
CL_CLASS(TsgTextControl) {
  c.Bool("AutoTranslate", &TsgTextControl::AutoTranslate, &TsgTextControl::AutoTranslate)
      .Default(true);
  c.Object("Font", &TsgTextControl::Font, &TsgTextControl::SetFont);
  c.Enum("TextAlign", &TsgTextControl::TextAlign, &TsgTextControl::SetTextAlign,
         &scene::TypeInfo_TsgTextAlign)
      .Default(scene::sgTextAlignCenter);
  c.Enum("VertTextAlign", &TsgTextControl::VertTextAlign, &TsgTextControl::SetVertTextAlign,
         &scene::TypeInfo_TsgTextAlign)
      .Default(scene::sgTextAlignCenter);
  c.WStr("Text", &TsgTextControl::Text, &TsgTextControl::SetTextProp);
  c.Bool("WordWrap", &TsgTextControl::WordWrap, &TsgTextControl::SetWordWrap).Default(false);
}

// The control owns a font and a solid brush. Both OnChange events are hooked so that later edits
// to either one are copied into the style's "text" part.
TsgTextControl::TsgTextControl(classlib::TComponent* AOwner)
    : TsgControl(AOwner),
      font_(classlib::New<scene::TsgFont>()),
      foreground_(classlib::New<scene::TsgBrush>(scene::sgBrushSolid, 0xFF000000u)) {
  font_->OnChange = classlib::EventOf<&TsgTextControl::FontChangedEvent>(this);
  foreground_->OnChange = classlib::EventOf<&TsgTextControl::ForegroundChanged>(this);
}

TsgTextControl::~TsgTextControl() {
  classlib::Free(foreground_);
  classlib::Free(font_);
}

// Null when the style has no "text" resource or that resource is not a TsgText, so every caller
// checks the result.
TsgText* TsgTextControl::TextPart() { return dynamic_cast<TsgText*>(FindResource("text")); }

// Equal text returns early, with no repaint and no effect update. New text goes to the "text"
// part, else to a style root that is itself a TsgText, else the control repaints itself.
void TsgTextControl::ChangeText(const std::u16string& value) {
  if (value == text_) return;
  text_ = value;
  if (TsgText* part = TextPart()) {
    part->SetText(text_);
    part->UpdateEffects();
  } else if (auto* root = dynamic_cast<TsgText*>(StyleObject())) {
    root->SetText(text_);
  } else {
    Repaint();
  }
  UpdateEffects();
}

// Without a "text" part nothing is copied; ApplyStyle copies the font again once a style is
// present.
void TsgTextControl::FontChanged(classlib::TObject* sender) {
  (void)sender;
  if (TsgText* part = TextPart()) part->Font()->Assign(font_);
}

void TsgTextControl::ForegroundChanged(classlib::TObject* sender) {
  (void)sender;
  if (TsgText* part = TextPart()) part->Fill()->Assign(foreground_);
}

void TsgTextControl::SetTextAlign(TsgTextAlign v) {
  if (v == textAlign_) return;
  textAlign_ = v;
  if (TsgText* part = TextPart())
    part->SetHorzTextAlign(v);
  else
    Repaint();
}

void TsgTextControl::SetVertTextAlign(TsgTextAlign v) {
  if (v == vertTextAlign_) return;
  vertTextAlign_ = v;
  if (TsgText* part = TextPart())
    part->SetVertTextAlign(v);
  else
    Repaint();
}

// Unlike the alignments, a wrap change without a "text" part causes no repaint.
void TsgTextControl::SetWordWrap(bool v) {
  if (v == wordWrap_) return;
  wordWrap_ = v;
  if (TsgText* part = TextPart()) part->SetWordWrap(v);
}

classlib::TVariant TsgTextControl::GetData() { return classlib::TVariant(text_); }

// Null becomes empty text, a date is formatted with DateTimeToStr, and any other variant goes
// through ToString.
void TsgTextControl::SetData(const classlib::TVariant& value) {
  switch (value.VarType()) {
    case classlib::TVarType::varNull:
      ChangeText(u"");
      break;
    case classlib::TVarType::varDate:
      ChangeText(classlib::DateTimeToStr(value.ToDateTime()));
      break;
    default:
      ChangeText(value.ToString());
      break;
  }
}

// Runs each time a style is applied, after the base has built it. Assigning the "foreground" brush
// fires its OnChange, so ForegroundChanged copies it into the part; the rest of the state is then
// pushed into the part directly.
void TsgTextControl::ApplyStyle() {
  inherited::ApplyStyle();
  if (auto* fore = dynamic_cast<scene::TsgBrushObject*>(FindResource("foreground")))
    foreground_->Assign(fore->Brush());
  if (TsgText* part = TextPart()) {
    part->SetText(text_);
    part->SetHorzTextAlign(textAlign_);
    part->SetVertTextAlign(vertTextAlign_);
    part->SetWordWrap(wordWrap_);
    part->Font()->Assign(font_);
  }
  // The translated text replaces text_ through ChangeText, but only inside a scene and outside
  // design time, so the designer keeps the source text.
  if (AutoTranslate) {
    const std::u16string translated = scene::sgTranslate(text_);
    if (Scene() && !IsDesignTime()) ChangeText(translated);
  }
}

// Hands out the control's own font and a zero caret offset, and always reports success.
bool TsgTextControl::ImeCompositionInfo(scene::TsgFont*& font, scene::TsgPoint& caretOffset) {
  font = font_;
  caretOffset = {0, 0};
  return true;
}

}  // namespace kelm::scenectrls
