/*
 * Wraps the system message box, the common open, save, colour and font dialogs, and an input box
 * whose template is built in memory, all behind TCommonDialog::Execute. Execute and ShowMessageBox
 * each call through a replaceable function pointer, and passing null to a setter puts the system
 * version back. The default Execute handler calls the dialog's ShowSystemDialog, which fills a
 * Win32 structure from the dialog's properties, owns it to the active form's window or else the
 * application window, and writes results back only when the user confirms.
 */
#include "classlib/dialogs.h"

#include <windows.h>
// after windows.h
#include <commdlg.h>

#include <cstring>
#include <vector>

#include "classlib/forms.h"
#include "classlib/scope_guards.h"

namespace classlib {

namespace {
int SystemMessageBox(HWND owner, const std::u16string& text, const std::u16string& caption,
                     UINT flags) {
  return MessageBoxW(owner, WStr(text), WStr(caption), flags);
}
// ShowMessageBox calls through this pointer; it never holds null, because SetMessageBoxFunc maps
// null back to SystemMessageBox.
TMessageBoxFunc messageBoxFunc = &SystemMessageBox;
}  // namespace

int ShowMessageBox(HWND owner, const std::u16string& text, const std::u16string& caption,
                   UINT flags) {
  return messageBoxFunc(owner, text, caption, flags);
}

// Returns the previous handler so the caller can put it back later.
TMessageBoxFunc SetMessageBoxFunc(TMessageBoxFunc func) {
  TMessageBoxFunc old = messageBoxFunc;
  messageBoxFunc = func ? func : &SystemMessageBox;
  return old;
}

namespace {
bool SystemDialog(TCommonDialog& dialog) { return dialog.ShowSystemDialog(); }
TCommonDialogFunc commonDialogFunc = &SystemDialog;
}  // namespace

TCommonDialogFunc SetCommonDialogFunc(TCommonDialogFunc func) {
  TCommonDialogFunc old = commonDialogFunc;
  commonDialogFunc = func ? func : &SystemDialog;
  return old;
}

CL_CLASS(TCommonDialog) {}

// A handler installed with SetCommonDialogFunc decides the result instead of the system dialog,
// for example when a test answers without showing anything.
bool TCommonDialog::Execute() { return commonDialogFunc(*this); }

// Owner for the system dialogs: the active form, else the application window, else no owner when
// neither global exists.
HWND TCommonDialog::OwnerWindow() const {
  if (TCustomForm* f = Screen ? Screen->ActiveForm() : nullptr) return f->Handle();
  return Application ? Application->Handle() : nullptr;
}

// Published so a stored form can carry its dialogs.
CL_CLASS(TOpenDialog) {
  c.WStr("FileName", &TOpenDialog::FileName, &TOpenDialog::FileName);
  c.WStr("Filter", &TOpenDialog::Filter, &TOpenDialog::Filter);
  c.WStr("DefaultExt", &TOpenDialog::DefaultExt, &TOpenDialog::DefaultExt);
  c.WStr("InitialDir", &TOpenDialog::InitialDir, &TOpenDialog::InitialDir);
  c.WStr("Title", &TOpenDialog::Title, &TOpenDialog::Title);
  c.Int("FilterIndex", &TOpenDialog::FilterIndex, &TOpenDialog::FilterIndex).Default(1);
}

bool TOpenDialog::ShowSystemDialog() { return Run(false); }

bool TOpenDialog::Run(bool save) {
  // The system writes the chosen path into this zero-filled buffer of 32768 characters; FileName
  // is cut to 32767 characters so at least one zero always ends it.
  std::vector<wchar_t> file(32768, 0);
  std::u16string name = FileName.substr(0, file.size() - 1);
  std::memcpy(file.data(), name.c_str(), name.size() * sizeof(char16_t));
  // "Text|*.txt|All|*.*" becomes NUL-separated pairs ending in two NULs.
  std::u16string filter = Filter;
  for (char16_t& ch : filter)
    if (ch == u'|') ch = 0;
  filter.push_back(0);
  filter.push_back(0);
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = OwnerWindow();
  // Empty strings go in as null so the system uses its own defaults.
  ofn.lpstrFilter = Filter.empty() ? nullptr : WStr(filter);
  ofn.nFilterIndex = static_cast<DWORD>(FilterIndex);
  ofn.lpstrFile = file.data();
  ofn.nMaxFile = static_cast<DWORD>(file.size());
  ofn.lpstrInitialDir = InitialDir.empty() ? nullptr : WStr(InitialDir);
  ofn.lpstrTitle = Title.empty() ? nullptr : WStr(Title);
  ofn.lpstrDefExt = DefaultExt.empty() ? nullptr : WStr(DefaultExt);
  ofn.Flags = OFN_EXPLORER;
  // Indexed by TOpenOption value: option i turns on kFlags[i], so option 1 adds
  // OFN_OVERWRITEPROMPT; the loop bound of 10 matches the table's size.
  static const DWORD kFlags[] = {OFN_READONLY,      OFN_OVERWRITEPROMPT,  OFN_HIDEREADONLY,
                                 OFN_NOCHANGEDIR,   OFN_ALLOWMULTISELECT, OFN_PATHMUSTEXIST,
                                 OFN_FILEMUSTEXIST, OFN_CREATEPROMPT,     OFN_NOREADONLYRETURN,
                                 OFN_ENABLESIZING};
  for (int i = 0; i < 10; ++i)
    if (Options.Contains(static_cast<TOpenOption>(i))) ofn.Flags |= kFlags[i];
  BOOL ok = save ? GetSaveFileNameW(&ofn) : GetOpenFileNameW(&ofn);
  // On cancel or failure FileName and FilterIndex keep their old values.
  if (!ok) return false;
  FileName = FromWStr(file.data());
  FilterIndex = static_cast<int>(ofn.nFilterIndex);
  return true;
}

CL_CLASS(TSaveDialog) {}

CL_CLASS(TColorDialog) {}

bool TColorDialog::ShowSystemDialog() {
  // Static, so custom colours the user defines carry over to every later colour dialog in the
  // process.
  static COLORREF custom[16] = {};
  CHOOSECOLORW cc{};
  cc.lStructSize = sizeof cc;
  cc.hwndOwner = OwnerWindow();
  cc.rgbResult = ColorToRGB(Color);
  cc.lpCustColors = custom;
  cc.Flags = CC_RGBINIT | CC_FULLOPEN;
  if (!ChooseColorW(&cc)) return false;
  Color = static_cast<TColor>(cc.rgbResult);
  return true;
}

CL_CLASS(TFontDialog) {}

TFontDialog::TFontDialog(TComponent* AOwner) : TCommonDialog(AOwner), font_(New<TFont>()) {}
TFontDialog::~TFontDialog() { Free(font_); }

bool TFontDialog::ShowSystemDialog() {
  LOGFONTW lf{};
  GetObjectW(font_->Handle(), sizeof lf, &lf);
  CHOOSEFONTW cf{};
  cf.lStructSize = sizeof cf;
  cf.hwndOwner = OwnerWindow();
  cf.lpLogFont = &lf;
  cf.Flags = CF_INITTOLOGFONTSTRUCT | CF_EFFECTS | CF_SCREENFONTS;
  cf.rgbColors = ColorToRGB(font_->Color());
  if (!ChooseFontW(&cf)) return false;
  HFONT f = CreateFontIndirectW(&lf);
  font_->SetHandle(f);
  DeleteObject(f);
  font_->SetColor(static_cast<TColor>(cf.rgbColors));
  return true;
}

CL_CLASS(TInputDialog) {}

namespace {

constexpr WORD kInputEdit = 100;

// The dialog template, built in memory: a prompt, an edit, OK and Cancel.
class DialogTemplate {
 public:
  void Word(WORD w) { words_.push_back(w); }
  // The template is a stream of 16-bit words; a DWORD goes in low word first.
  void Dword(DWORD d) {
    Word(LOWORD(d));
    Word(HIWORD(d));
  }
  void Text(const std::u16string& s) {
    for (char16_t c : s) Word(c);
    Word(0);
  }
  // Each item header must start on a DWORD boundary, so an odd word count gets one zero word of
  // padding.
  void AlignDword() {
    if (words_.size() % 2) Word(0);
  }
  // Appends one item: its style (always a visible child), no extended style, position and size in
  // dialog units, its id, a class given as an ordinal after a marker word, its text, and a zero
  // word for no creation data.
  void Item(DWORD style, short x, short y, short cx, short cy, WORD id, WORD cls,
            const std::u16string& text) {
    AlignDword();
    Dword(style | WS_CHILD | WS_VISIBLE);
    Dword(0);
    for (short v : {x, y, cx, cy}) Word(static_cast<WORD>(v));
    Word(id);
    Word(0xFFFF);
    Word(cls);
    Text(text);
    Word(0);
  }
  // The pointer is valid only while this object lives and gets no more words, since a push_back
  // may move the storage.
  const DLGTEMPLATE* Get() const { return reinterpret_cast<const DLGTEMPLATE*>(words_.data()); }

 private:
  std::vector<WORD> words_;
};

// The TInputDialog arrives as the WM_INITDIALOG parameter and is kept in DWLP_USER, so later
// messages can read it back; messages that come before WM_INITDIALOG see null here and take the
// default branch.
INT_PTR CALLBACK InputDialogProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* dialog = reinterpret_cast<TInputDialog*>(GetWindowLongPtrW(dlg, DWLP_USER));
  switch (msg) {
    case WM_INITDIALOG:
      SetWindowLongPtrW(dlg, DWLP_USER, lParam);
      dialog = reinterpret_cast<TInputDialog*>(lParam);
      SetDlgItemTextW(dlg, kInputEdit, WStr(dialog->Value));
      SendDlgItemMessageW(dlg, kInputEdit, EM_SETSEL, 0, -1);
      SetFocus(GetDlgItem(dlg, kInputEdit));
      return FALSE;  // the focus is set
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK) {
        HWND edit = GetDlgItem(dlg, kInputEdit);
        std::vector<wchar_t> text(static_cast<size_t>(GetWindowTextLengthW(edit)) + 1, 0);
        GetWindowTextW(edit, text.data(), static_cast<int>(text.size()));
        // wchar_t and char16_t are both 16 bits on Windows, so the buffer can be read as char16_t.
        dialog->Value.assign(reinterpret_cast<const char16_t*>(text.data()));
        EndDialog(dlg, IDOK);
        return TRUE;
      }
      if (LOWORD(wParam) == IDCANCEL) {
        EndDialog(dlg, IDCANCEL);
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

}  // namespace

bool TInputDialog::ShowSystemDialog() {
  DialogTemplate t;
  // Header: style, no extended style, 4 items, then a 220 by 68 box in dialog units. DS_SETFONT
  // requires the point size and face name after the caption.
  t.Dword(DS_MODALFRAME | DS_SETFONT | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU);
  t.Dword(0);
  t.Word(4);
  for (short v : {0, 0, 220, 68}) t.Word(static_cast<WORD>(v));
  t.Word(0);  // no menu
  t.Word(0);  // the dialog class
  t.Text(Caption);
  t.Word(8);
  t.Text(u"MS Shell Dlg");
  t.Item(SS_LEFT, 8, 8, 204, 10, 0xFFFF, 0x0082, Prompt);
  t.Item(ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 8, 22, 204, 14, kInputEdit, 0x0081, u"");
  t.Item(BS_DEFPUSHBUTTON | WS_TABSTOP, 106, 44, 50, 14, IDOK, 0x0080, u"OK");
  t.Item(BS_PUSHBUTTON | WS_TABSTOP, 162, 44, 50, 14, IDCANCEL, 0x0080, u"Cancel");
  // Returns true only when the dialog ended with IDOK, which is after Value was copied from the
  // edit.
  return DialogBoxIndirectParamW(GetModuleHandleW(nullptr), t.Get(), OwnerWindow(),
                                 &InputDialogProc, reinterpret_cast<LPARAM>(this)) == IDOK;
}

bool InputQuery(const std::u16string& caption, const std::u16string& prompt,
                std::u16string& value) {
  TInputDialog* dialog = New<TInputDialog>(nullptr);
  bool confirmed = false;
  {
    // The guard frees the dialog even if Execute throws, and value is overwritten only on OK.
    classlib::TScopeExit cleanup([&] { Free(dialog); });
    dialog->Caption = caption;
    dialog->Prompt = prompt;
    dialog->Value = value;
    confirmed = dialog->Execute();
    if (confirmed) value = dialog->Value;
  }
  return confirmed;
}

}  // namespace classlib
