// Message boxes (one replaceable entry) and the common dialogs.
#pragma once

#include <string>

#include "classlib/graphics.h"

namespace classlib {

// Every message box of the program goes through this entry: owner (or
// none), text, caption and flags, passed to the system unchanged; the
// answer is the button pressed (IDOK, IDCANCEL, ...).
using TMessageBoxFunc = int (*)(HWND owner, const std::u16string& text,
                                const std::u16string& caption, UINT flags);
int ShowMessageBox(HWND owner, const std::u16string& text, const std::u16string& caption,
                   UINT flags);
// Replaces the entry (tests record the boxes instead of showing them);
// answers the previous one. None restores the system's.
TMessageBoxFunc SetMessageBoxFunc(TMessageBoxFunc func);

enum TOpenOption {
  ofReadOnly,
  ofOverwritePrompt,
  ofHideReadOnly,
  ofNoChangeDir,
  ofAllowMultiSelect,
  ofPathMustExist,
  ofFileMustExist,
  ofCreatePrompt,
  ofNoReadOnlyReturn,
  ofEnableSizing
};
using TOpenOptions = TSet<TOpenOption>;

class TCommonDialog;
// Every common dialog runs through this entry: it gets the dialog with its
// fields set, writes the answer into them and says whether the user
// confirmed. The system's entry shows the dialog (ShowSystemDialog).
using TCommonDialogFunc = bool (*)(TCommonDialog& dialog);
// Replaces the entry (tests answer dialogs instead of showing them);
// answers the previous one. None restores the system's.
TCommonDialogFunc SetCommonDialogFunc(TCommonDialogFunc func);

class TCommonDialog : public TComponent {
  CL_DECLARE_CLASS(TCommonDialog, TComponent)
 public:
  explicit TCommonDialog(TComponent* AOwner) : TComponent(AOwner) {}
  // Runs the dialog through the entry; true when the user confirmed.
  bool Execute();
  // The system's dialog itself.
  virtual bool ShowSystemDialog() = 0;

 protected:
  HWND OwnerWindow() const;
};

class TOpenDialog : public TCommonDialog {
  CL_DECLARE_CLASS(TOpenDialog, TCommonDialog)
 public:
  explicit TOpenDialog(TComponent* AOwner) : TCommonDialog(AOwner) {}
  bool ShowSystemDialog() override;
  std::u16string FileName, Filter, DefaultExt, InitialDir, Title;
  int FilterIndex = 1;
  TOpenOptions Options{ofHideReadOnly, ofEnableSizing};

 protected:
  bool Run(bool save);
};

class TSaveDialog : public TOpenDialog {
  CL_DECLARE_CLASS(TSaveDialog, TOpenDialog)
 public:
  explicit TSaveDialog(TComponent* AOwner) : TOpenDialog(AOwner) {}
  bool ShowSystemDialog() override { return Run(true); }
};

class TColorDialog : public TCommonDialog {
  CL_DECLARE_CLASS(TColorDialog, TCommonDialog)
 public:
  explicit TColorDialog(TComponent* AOwner) : TCommonDialog(AOwner) {}
  bool ShowSystemDialog() override;
  TColor Color = clBlack;
};

class TFont;
class TFontDialog : public TCommonDialog {
  CL_DECLARE_CLASS(TFontDialog, TCommonDialog)
 public:
  explicit TFontDialog(TComponent* AOwner);
  ~TFontDialog() override;
  bool ShowSystemDialog() override;
  TFont* Font() const { return font_; }

 private:
  TFont* font_;
};

// A one-line wide-text question: its title, its prompt and the text
// (the proposal going in, the answer coming out). It runs through the
// common dialog entry like the file dialogs, so tests answer it.
class TInputDialog : public TCommonDialog {
  CL_DECLARE_CLASS(TInputDialog, TCommonDialog)
 public:
  explicit TInputDialog(TComponent* AOwner) : TCommonDialog(AOwner) {}
  bool ShowSystemDialog() override;
  std::u16string Caption, Prompt, Value;
};

// Asks through a TInputDialog: true and the answer in `value` when
// confirmed; `value` untouched when cancelled.
bool InputQuery(const std::u16string& caption, const std::u16string& prompt, std::u16string& value);

}  // namespace classlib
