// Resources, message boxes, the input box, the clipboard, threads, the
// locale and windows the system does not make.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <functional>
#include <string>

#include "classlib/clipbrd.h"
#include "classlib/datetime.h"
#include "classlib/comobj.h"
#include "classlib/dialogs.h"
#include "classlib/resources.h"
#include "classlib/scope_guards.h"
#include "classlib/threads.h"
#include "refused_window.h"
#include "test_support.h"

namespace kelm::test {

// A windowed control whose window class no other test makes: its first
// window registers the class.
class TFirstMadeBox : public TCustomControl {
  CL_DECLARE_CLASS(TFirstMadeBox, TCustomControl)
 public:
  using TCustomControl::TCustomControl;
};
CL_CLASS(TFirstMadeBox) {}

namespace {

TEST(Resources, StringTableGivesUtf16Text) {
  EXPECT_EQ(LoadStr(65200), u"Please input the name\uFF1A");
  EXPECT_EQ(LoadStr(65201), u"");
}

TEST(Resources, ProgramFileAndFolder) {
  std::u16string folder = ExeFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), u'\\');
  EXPECT_EQ(ExeName().compare(0, folder.size(), folder), 0);
  EXPECT_NE(ExeName().find(u"classlib_win32"), std::u16string::npos);
}

TEST(Resources, NamedStreamsAreFoundWithoutCase) {
  EXPECT_TRUE(HasRCData(HInstance(), u"teststylebook"));
  EXPECT_TRUE(HasRCData(HInstance(), u"TTESTMAINFORM"));
  EXPECT_FALSE(HasRCData(HInstance(), u"NOSUCHFORM"));
  EXPECT_THROW(OpenRCData(HInstance(), u"NOSUCHFORM"), EResNotFound);
  auto stream = OpenRCData(HInstance(), u"TestStyleBook");
  char sig[4];
  stream->ReadBuffer(sig, 4);
  EXPECT_EQ(std::string(sig, 4), "TPF0");
  EXPECT_THROW(stream->WriteBuffer("x", 1), EStreamError);
  // Read into an existing component.
  TComponent* book = New<TComponent>(nullptr);
  EXPECT_TRUE(ReadComponentRes(u"TESTSTYLEBOOK", book));
  EXPECT_EQ(book->Tag(), 5);
  Free(book);
}

TEST(Locale, TheFirstDayOfTheWeekIsTheUserLocales) {
  wchar_t digit[4] = {};
  ASSERT_EQ(GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_IFIRSTDAYOFWEEK, digit, 4), 2);
  EXPECT_EQ(classlib::FormatSettings().FirstDayOfWeek, digit[0] - L'0');
  // And the day names it counts from are the locale's too, Sunday first.
  wchar_t sunday[32] = {};
  ASSERT_GT(GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SABBREVDAYNAME7, sunday, 32), 1);
  EXPECT_EQ(classlib::FormatSettings().ShortDayNames[0],
            std::u16string(reinterpret_cast<const char16_t*>(sunday)));
}

TEST(MessageBoxes, OneReplaceableEntryGetsOwnerTextCaptionAndFlags) {
  MessageBoxRecorder rec(IDCANCEL);
  EXPECT_EQ(ShowMessageBox(nullptr, u"Hello", u"Warning", MB_ICONERROR | MB_TOPMOST), IDCANCEL);
  EXPECT_EQ(Application->MessageBox(u"Second", u"Tips", MB_OKCANCEL), IDCANCEL);
  ASSERT_EQ(rec.boxes.size(), 2u);
  EXPECT_EQ(rec.boxes[0].owner, nullptr);
  EXPECT_EQ(rec.boxes[0].text, u"Hello");
  EXPECT_EQ(rec.boxes[0].caption, u"Warning");
  EXPECT_EQ(rec.boxes[0].flags, static_cast<UINT>(MB_ICONERROR | MB_TOPMOST));
  EXPECT_EQ(rec.boxes[1].owner, Application->Handle());
}

// Plays on the system's input box from a thread timer while it runs
// modally: reads the proposal, types two characters over it, and presses
// the button asked for.
struct InputBoxScript {
  std::wstring shown;
  int button = IDOK;
  bool found = false;
} g_inputScript;

void CALLBACK PlayOnInputBox(HWND, UINT, UINT_PTR id, DWORD) {
  HWND dlg = FindWindowW(L"#32770", L"Ask");
  if (!dlg) return;
  KillTimer(nullptr, id);
  g_inputScript.found = true;
  wchar_t text[64] = {};
  GetDlgItemTextW(dlg, 100, text, 64);
  g_inputScript.shown = text;
  HWND edit = GetDlgItem(dlg, 100);
  // The proposal is selected, so typing replaces it.
  SendMessageW(edit, WM_CHAR, L'X', 0);
  SendMessageW(edit, WM_CHAR, L'y', 0);
  SendMessageW(GetDlgItem(dlg, g_inputScript.button), BM_CLICK, 0, 0);
}

bool AnswerQuestion(TCommonDialog& dialog) {
  auto* input = dynamic_cast<TInputDialog*>(&dialog);
  if (!input || input->Caption != u"Ask" || input->Prompt != u"Name:") return false;
  input->Value += u"2";
  return true;
}

TEST(InputBox, TheSystemsBoxAnswersTheTypedTextOrNothingWhenCancelled) {
  struct Row {
    int button;
    bool answer;
    const char16_t* value;
  };
  for (const Row& row : {Row{IDOK, true, u"Xy"}, Row{IDCANCEL, false, u"Brush1"}}) {
    SCOPED_TRACE(row.button);
    g_inputScript = {};
    g_inputScript.button = row.button;
    const UINT_PTR timer = SetTimer(nullptr, 0, 50, &PlayOnInputBox);
    std::u16string value = u"Brush1";
    const bool answered = InputQuery(u"Ask", u"Name:", value);
    KillTimer(nullptr, timer);
    EXPECT_TRUE(g_inputScript.found);
    EXPECT_EQ(g_inputScript.shown, L"Brush1") << "the proposal shown";
    EXPECT_EQ(answered, row.answer);
    EXPECT_EQ(value, row.value);
  }
}

TEST(InputBox, RunsThroughTheCommonDialogEntry) {
  TCommonDialogFunc previous = SetCommonDialogFunc(&AnswerQuestion);
  std::u16string value = u"Brush";
  const bool answered = InputQuery(u"Ask", u"Name:", value);
  SetCommonDialogFunc(previous);
  EXPECT_TRUE(answered);
  EXPECT_EQ(value, u"Brush2");
}

TEST(ApplicationWindow, IsHiddenTitledAndOwnsForms) {
  HWND app = Application->Handle();
  ASSERT_NE(app, nullptr);
  wchar_t title[64] = {};
  GetWindowTextW(app, title, 64);
  const std::u16string expected = TestAppTitle();
  EXPECT_EQ(FromWStr(title), expected);
  // Found by title, as a second instance of the program looks for it.
  EXPECT_EQ(FindWindowW(nullptr, reinterpret_cast<const wchar_t*>(expected.c_str())), app);
  // The hook chain sees the application window's messages first.
  int seen = 0;
  Application->HookMainWindow(
      [&](TMessage& m) {
        if (m.Msg == 0x2B10) ++seen;
        return false;
      },
      &seen);
  SendMessageW(app, 0x2B10, 1, 0);
  Application->UnhookMainWindow(&seen);
  SendMessageW(app, 0x2B10, 1, 0);
  EXPECT_EQ(seen, 1);
}

TEST(Clipboard, UnicodeTextRoundTripsAndAnsiTextIsWidened) {
  const std::u16string text = u"Gr\u00FC\u00DFe \uFF1A snapshot";
  Clipboard()->SetAsText(text);
  EXPECT_TRUE(Clipboard()->HasFormat(CF_UNICODETEXT));
  EXPECT_EQ(Clipboard()->AsText(), text);

  // Only 8-bit text on the clipboard.
  ASSERT_TRUE(OpenClipboard(Application->Handle()));
  EmptyClipboard();
  HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, 6);
  memcpy(GlobalLock(g), "plain", 6);
  GlobalUnlock(g);
  SetClipboardData(CF_TEXT, g);
  CloseClipboard();
  EXPECT_EQ(Clipboard()->AsText(), u"plain");
}

TEST(Clipboard, BitmapsTravelAsThirtyTwoBitDibs) {
  TBitmap a;
  a.SetSize(3, 2);
  a.Canvas()->SetPixel(2, 1, clRed);
  Clipboard()->Assign(&a);
  EXPECT_TRUE(Clipboard()->HasFormat(CF_DIB));
  TBitmap b;
  b.Assign(Clipboard());
  EXPECT_EQ(b.Width(), 3);
  EXPECT_EQ(b.Canvas()->Pixel(2, 1), clRed);
}

// A window that is not made raises an error naming its class, with the
// creation's own error code or none; never the "Class does not exist" the
// class lookup leaves before a first registration.
TEST(Windows, AWindowThatIsNotMadeIsReportedByItsOwnClass) {
  struct Case {
    const wchar_t* refused;
    std::function<void()> make;
    std::u16string message;
  } const cases[] = {
      {L"TFirstMadeBox",
       [] {
         TForm* form = New<TForm>(nullptr, 0);
         TScopeExit freeForm([&] { Free(form); });
         auto* box = New<TFirstMadeBox>(form);
         box->SetParent(form);
         box->HandleNeeded();
       },
       u"The window of class TFirstMadeBox could not be made."},
      {L"TPUtilWindow", [] { DeallocateHWnd(AllocateHWnd([](TMessage&) {})); },
       u"The window of class TPUtilWindow could not be made."},
  };
  for (const Case& c : cases) {
    TRefusedWindowClass refused(c.refused);
    ASSERT_TRUE(refused.Holds());
    try {
      c.make();
      ADD_FAILURE() << "a window was made";
    } catch (const EOSError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
}

class CountingThread : public TThread {
 public:
  CountingThread() : TThread(false) {}
  std::atomic<int> loops{0};

 protected:
  void Execute() override {
    while (!Terminated()) {
      ++loops;
      Sleep(1);
    }
    SetReturnValue(7);
  }
};

TEST(Thread, FreeTerminatesAndWaits) {
  auto* t = New<CountingThread>();
  while (t->loops < 3) Sleep(1);
  EXPECT_FALSE(t->Finished());
  t->Terminate();
  EXPECT_EQ(t->WaitFor(), 7);
  EXPECT_TRUE(t->Finished());
  Free(t);
  auto* u = New<CountingThread>();
  Free(u);  // terminates and joins by itself
}

// A counted object behind an interface: freed by its last Release only.
// COM interfaces have no virtual destructor by design.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class TCountedUnknown : public classlib::TInterfacedObject, public IUnknown {
 public:
  explicit TCountedUnknown(bool* freed) : freed_(freed) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (!IsEqualIID(iid, IID_IUnknown)) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    *object = static_cast<IUnknown*>(this);
    AddRef();
    return S_OK;
  }
  CL_COM_REFCOUNT

 private:
  ~TCountedUnknown() override { *freed_ = true; }
  bool* freed_;
};
#pragma GCC diagnostic pop

TEST(ComObjects, InterfacedObjectLivesUntilItsLastRelease) {
  bool freed = false;
  auto* object = new TCountedUnknown(&freed);
  EXPECT_EQ(object->RefCount(), 0u);
  IUnknown* unknown = object;
  EXPECT_EQ(unknown->AddRef(), 1u);
  IUnknown* again = nullptr;
  ASSERT_EQ(unknown->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&again)), S_OK);
  EXPECT_EQ(object->RefCount(), 2u);
  EXPECT_EQ(again->Release(), 1u);
  EXPECT_FALSE(freed);
  EXPECT_EQ(unknown->Release(), 0u);
  EXPECT_TRUE(freed);
}

TEST(ComObjects, OleStreamReadsWritesSeeksAndSizesAnIStream) {
  IStream* raw = nullptr;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &raw), S_OK);
  {
    classlib::TOleStream stream(raw);
    stream.WriteBuffer("abcdef", 6);
    EXPECT_EQ(stream.Size(), 6);
    stream.SetPosition(2);
    char got[8] = {};
    EXPECT_EQ(stream.Read(got, 8), 4);  // a short read is no error
    EXPECT_STREQ(got, "cdef");
    stream.SetSize(3);
    EXPECT_EQ(stream.Size(), 3);
    EXPECT_EQ(stream.Position(), 3);
    stream.SetPosition(0);
    EXPECT_THROW(stream.ReadBuffer(got, 4), classlib::EReadError);
  }
  // The stream let its reference go: ours is the last.
  EXPECT_EQ(raw->Release(), 0u);
}

}  // namespace
}  // namespace kelm::test
