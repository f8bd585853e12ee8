// The tree's clipboard under Wine: the format registry and each tree's
// filter, the data object's tables (QueryGetData, the enumerator, SetData),
// copy, cut and paste through the real clipboard, a freed tree taking its
// data with it, and the exports as the string tree feeds them.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "classlib/forms.h"
#include "classlib/streams.h"
#include "lazytree/lazy_string_tree.h"
#include "lazytree/lazy_tree_error.h"
#include "lazytree/tree_clipboard.h"

namespace kelm::lazytree {
namespace {

using classlib::EventOf;
using classlib::New;
using classlib::TForm;

class TTexts : public TObject {
 public:
  std::map<PLazyNode, std::vector<std::u16string>> text;
  void GetText(TBaseLazyTree*, PLazyNode node, TColumnIndex column, TLTTextType,
               std::u16string& out) {
    auto it = text.find(node);
    const size_t at = column < 0 ? 0 : static_cast<size_t>(column);
    out = it == text.end() || at >= it->second.size() ? std::u16string() : it->second[at];
  }
  // Captions travel in the tree stream and come back through here.
  void NewText(TBaseLazyTree*, PLazyNode node, TColumnIndex, const std::u16string& value) {
    text[node] = {value};
  }
  std::vector<TChangeReason> reasons;
  void Structure(TObject*, PLazyNode, TChangeReason reason) { reasons.push_back(reason); }
  // The owner's own bytes of a node: two written, two read (and, when
  // asked, two written back over what was read).
  bool writeBack = false;
  void SaveData(TBaseLazyTree*, PLazyNode, classlib::TStream* stream) {
    stream->WriteBuffer("ok", 2);
  }
  void LoadData(TBaseLazyTree*, PLazyNode, classlib::TStream* stream) {
    char bytes[2];
    stream->ReadBuffer(bytes, 2);
    if (writeBack) {
      stream->SetPosition(stream->Position() - 2);
      stream->WriteBuffer("no", 2);
    }
  }
  std::vector<PLazyNode> refused;
  void BeforeNode(TBaseLazyTree*, TLTExportType, PLazyNode node, bool& allowed) {
    for (PLazyNode n : refused) allowed = allowed && n != node;
  }
};

// Holds one reference.
template <class T>
struct TRef {
  T* p = nullptr;
  ~TRef() {
    if (p) p->Release();
  }
  T* operator->() const { return p; }
};

FORMATETC Format(UINT format, DWORD tymed = TYMED_HGLOBAL) {
  return {static_cast<CLIPFORMAT>(format), nullptr, DVASPECT_CONTENT, -1, tymed};
}

std::string FormatName(CLIPFORMAT format) {
  if (format == CF_TEXT) return "Plain text";
  if (format == CF_UNICODETEXT) return "Unicode text";
  char name[256] = {};
  GetClipboardFormatNameA(format, name, sizeof name);
  return name;
}

std::vector<std::string> Names(const TFormatEtcArray& formats) {
  std::vector<std::string> names;
  for (const FORMATETC& f : formats) names.push_back(FormatName(f.cfFormat));
  return names;
}

const std::vector<std::string> kAllFormats = {
    "Lazy Tree Data", "HTML Format", "Rich Text Format Without Objects", "Rich Text Format", "CSV",
    "Unicode text",   "Plain text"};

class TreeClipboard : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
    form = New<TForm>(nullptr, 0);
    for (TLazyStringTree*& t : trees) {
      t = New<TLazyStringTree>(form);
      t->SetParent(form);
      t->OnGetText = EventOf<&TTexts::GetText>(&texts);
      t->OnNewText = EventOf<&TTexts::NewText>(&texts);
      t->TreeOptions()->SetSelectionOptions(t->TreeOptions()->SelectionOptions() +
                                            TLTSelectionOptions{toMultiSelect});
      for (const std::string& name : kAllFormats) t->ClipboardFormats()->Add(name);
      t->Handle();
    }
  }
  void TearDown() override {
    classlib::Free(form);
    OleSetClipboard(nullptr);
    OleUninitialize();
  }
  PLazyNode Add(TLazyStringTree* tree, PLazyNode parent, std::vector<std::u16string> cells) {
    PLazyNode n = tree->AddChild(parent);
    tree->InitNode(n);
    texts.text[n] = std::move(cells);
    return n;
  }
  // Pre-order captions "a(b),c".
  std::u16string Describe(TLazyStringTree* tree, PLazyNode parent = nullptr) {
    std::u16string out;
    for (PLazyNode c = (parent ? parent : tree->RootNode())->FirstChild; c; c = c->NextSibling) {
      if (!out.empty()) out += u",";
      out += tree->GetText(c, -1);
      if (c->FirstChild) out += u"(" + Describe(tree, c) + u")";
    }
    return out;
  }
  std::vector<uint8_t> Saved(TLazyStringTree* tree) {
    classlib::TMemoryStream m;
    tree->SaveToStream(m);
    return m.Bytes();
  }

  TTexts texts;
  TForm* form = nullptr;
  TLazyStringTree* trees[2] = {};
};

TEST_F(TreeClipboard, FormatsFollowPriorityClassAndFilter) {
  TFormatEtcArray formats;
  trees[0]->CollectClipboardFormats(formats);
  EXPECT_EQ(Names(formats), kAllFormats);
  // Names are matched without regard to case; unknown names stay out.
  TClipboardFormats* allowed = trees[1]->ClipboardFormats();
  allowed->Clear();
  EXPECT_EQ(allowed->Add("no such format"), -1);
  EXPECT_GE(allowed->Add("plain TEXT"), 0);
  EXPECT_GE(allowed->Add("CSV"), 0);
  trees[1]->CollectClipboardFormats(formats);
  EXPECT_EQ(Names(formats), (std::vector<std::string>{"CSV", "Plain text"}));

  // A tree that is no string tree takes only the base's format.
  auto* draw = New<TCustomLazyDrawTree>(form);
  EXPECT_EQ(draw->ClipboardFormats()->Add("CSV"), -1);
  EXPECT_GE(draw->ClipboardFormats()->Add("Lazy Tree Data"), 0);
  draw->CollectClipboardFormats(formats);
  EXPECT_EQ(Names(formats), (std::vector<std::string>{"Lazy Tree Data"}));

  // A predefined number registers under its fixed name, one without a
  // name not at all.
  EXPECT_TRUE(RegisterTreeClipboardFormat(CF_DIB, TCustomLazyStringTree::StaticClass(), 200));
  const TClipboardFormatEntry* dib = ClipboardFormatList().FindFormat("DIB image");
  ASSERT_NE(dib, nullptr);
  EXPECT_EQ(dib->FormatEtc.cfFormat, CF_DIB);
  EXPECT_FALSE(RegisterTreeClipboardFormat(0, TCustomLazyStringTree::StaticClass(), 200));
}

TEST_F(TreeClipboard, QueryGetDataAndEnumeratorTables) {
  TRef<TLTDataObject> object{new TLTDataObject(trees[0], false)};
  object->AddRef();
  const UINT csv = TreeClipboardFormats().Csv;
  struct TCase {
    FORMATETC format;
    HRESULT answer;
  };
  FORMATETC aspect = Format(csv);
  aspect.dwAspect = DVASPECT_ICON;
  FORMATETC lindex = Format(csv);
  lindex.lindex = 0;
  for (TCase c :
       {TCase{Format(csv), S_OK}, TCase{Format(CF_TEXT, TYMED_ISTREAM), DV_E_TYMED},
        TCase{aspect, DV_E_DVASPECT}, TCase{lindex, DV_E_LINDEX},
        TCase{Format(CF_BITMAP), DV_E_FORMATETC},
        TCase{Format(TreeClipboardFormats().LazyTreeData, TYMED_HGLOBAL | TYMED_ISTREAM), S_OK}}) {
    EXPECT_EQ(object->QueryGetData(&c.format), c.answer) << FormatName(c.format.cfFormat);
  }

  TRef<IEnumFORMATETC> e;
  ASSERT_EQ(object->EnumFormatEtc(DATADIR_GET, &e.p), S_OK);
  FORMATETC got[8] = {};
  ULONG fetched = 99;
  EXPECT_EQ(e->Skip(7), S_OK);
  EXPECT_EQ(e->Next(1, got, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  EXPECT_EQ(e->Reset(), S_OK);
  EXPECT_EQ(e->Skip(8), S_FALSE);  // too far: stays at the start
  EXPECT_EQ(e->Skip(2), S_OK);
  TRef<IEnumFORMATETC> clone;
  ASSERT_EQ(e->Clone(&clone.p), S_OK);
  EXPECT_EQ(clone->Next(8, got, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 5u);
  EXPECT_EQ(FormatName(got[0].cfFormat), "Rich Text Format Without Objects");
  EXPECT_EQ(e->Next(1, got, nullptr), S_OK);  // the clone moved on its own
  EXPECT_EQ(FormatName(got[0].cfFormat), "Rich Text Format Without Objects");
  IEnumFORMATETC* none = reinterpret_cast<IEnumFORMATETC*>(1);
  EXPECT_EQ(object->EnumFormatEtc(DATADIR_SET, &none), OLE_S_USEREG);
  EXPECT_EQ(none, nullptr);

  // Without a registered format nothing is offered, yet the reference is
  // answered.
  trees[1]->ClipboardFormats()->Clear();
  TRef<TLTDataObject> bare{new TLTDataObject(trees[1], false)};
  bare->AddRef();
  FORMATETC data = Format(TreeClipboardFormats().LazyTreeData);
  EXPECT_EQ(bare->QueryGetData(&data), DV_E_FORMATETC);
  FORMATETC reference = Format(TreeClipboardFormats().LazyTreeReference);
  STGMEDIUM medium{};
  ASSERT_EQ(bare->GetData(&reference, &medium), S_OK);
  EXPECT_EQ(TBaseLazyTree::SourceTreeOf(bare.p), trees[1]);
  ReleaseStgMedium(&medium);
  // Refused while the tree flushes the clipboard.
  trees[1]->DoStateChange({tsClipboardFlushing});
  EXPECT_EQ(bare->GetData(&reference, &medium), E_FAIL);
  EXPECT_EQ(TBaseLazyTree::SourceTreeOf(bare.p), nullptr);
  trees[1]->DoStateChange({}, {tsClipboardFlushing});
}

HGLOBAL Block(const std::string& bytes) {
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
  std::memcpy(GlobalLock(h), bytes.data(), bytes.size());
  GlobalUnlock(h);
  return h;
}

std::string Read(const STGMEDIUM& medium, size_t length) {
  const char* p = static_cast<const char*>(GlobalLock(medium.hGlobal));
  std::string s(p, length);
  GlobalUnlock(medium.hGlobal);
  return s;
}

TEST_F(TreeClipboard, SetDataStoresCopiesAndNewFormats) {
  Add(trees[0], nullptr, {u"a"});
  trees[0]->SelectAll(false);
  TRef<TLTDataObject> object{new TLTDataObject(trees[0], false)};
  object->AddRef();
  const UINT custom = RegisterClipboardFormatA("Tree test custom");
  struct TCase {
    UINT format;
    BOOL release;
  };
  for (TCase c : {TCase{custom, FALSE}, TCase{custom, TRUE}, TCase{CF_TEXT, FALSE}}) {
    FORMATETC format = Format(c.format);
    STGMEDIUM in{};
    in.tymed = TYMED_HGLOBAL;
    in.hGlobal = Block("stored");
    ASSERT_EQ(object->SetData(&format, &in, c.release), S_OK);
    if (!c.release) {
      // A copy: the caller's block may change and go.
      std::memcpy(GlobalLock(in.hGlobal), "change", 6);
      GlobalUnlock(in.hGlobal);
      GlobalFree(in.hGlobal);
    }
    EXPECT_EQ(object->QueryGetData(&format), S_OK);
    STGMEDIUM out{};
    ASSERT_EQ(object->GetData(&format, &out), S_OK);
    EXPECT_EQ(Read(out, 6), "stored");
    // Shared, not copied: the object keeps the block alive.
    EXPECT_EQ(out.pUnkForRelease, static_cast<IUnknown*>(static_cast<IDataObject*>(object.p)));
    ReleaseStgMedium(&out);
  }
  // The new format is offered once, after the tree's own.
  TFormatEtcArray offered = object->Formats();
  EXPECT_EQ(offered.size(), kAllFormats.size() + 1);
  EXPECT_EQ(offered.back().cfFormat, custom);
  // A medium that cannot be copied is refused and leaves nothing behind.
  FORMATETC gdi = Format(CF_BITMAP, TYMED_GDI);
  STGMEDIUM bitmap{};
  bitmap.tymed = TYMED_GDI;
  EXPECT_EQ(object->SetData(&gdi, &bitmap, FALSE), DV_E_TYMED);
  EXPECT_EQ(object->Formats().size(), offered.size());
}

TEST_F(TreeClipboard, CopyOffersFormatsAndTexts) {
  PLazyNode a = Add(trees[0], nullptr, {u"a \"q\""});
  Add(trees[0], a, {u"b\U0001F600"});
  Add(trees[0], nullptr, {u"c"});
  trees[0]->SelectAll(false);
  SendMessageW(trees[0]->Handle(), WM_COPY, 0, 0);
  EXPECT_TRUE(trees[0]->States().Contains(tsCopyPending));
  EXPECT_TRUE(a->Has(nsCutOrCopy));

  {
    TRef<IDataObject> clip;
    ASSERT_EQ(OleGetClipboard(&clip.p), S_OK);
    TRef<IEnumFORMATETC> e;
    ASSERT_EQ(clip->EnumFormatEtc(DATADIR_GET, &e.p), S_OK);
    std::vector<std::string> names;
    FORMATETC f;
    while (e->Next(1, &f, nullptr) == S_OK) names.push_back(FormatName(f.cfFormat));
    // The system may add synthesized formats after ours.
    ASSERT_GE(names.size(), kAllFormats.size());
    names.resize(kAllFormats.size());
    EXPECT_EQ(names, kAllFormats);
  }

  // Through the plain clipboard: CF_UNICODETEXT is the Unicode export and
  // its NUL.
  ASSERT_TRUE(OpenClipboard(nullptr));
  HANDLE unicode = GetClipboardData(CF_UNICODETEXT);
  ASSERT_NE(unicode, nullptr);
  const std::u16string expected = u"a \"q\"\r\n\tb\U0001F600\r\nc\r\n";
  EXPECT_EQ(trees[0]->ExportUnicode(TExportSource::CutCopy, u"\t"), expected);
  ASSERT_EQ(GlobalSize(unicode), (expected.size() + 1) * 2);
  const auto* units = static_cast<const char16_t*>(GlobalLock(unicode));
  EXPECT_EQ(std::u16string(units, expected.size() + 1), expected + u'\0');
  GlobalUnlock(unicode);
  // "CSV": the ANSI text export with the user's list separator.
  char separator[8] = {};
  if (GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SLIST, separator, sizeof separator) <= 1)
    std::strcpy(separator, ",");
  HANDLE csv = GetClipboardData(TreeClipboardFormats().Csv);
  ASSERT_NE(csv, nullptr);
  const std::string csvText = static_cast<const char*>(GlobalLock(csv));
  GlobalUnlock(csv);
  EXPECT_EQ(csvText, trees[0]->ExportText(TExportSource::CutCopy, separator));
  EXPECT_NE(csvText.find("\"a \"\"q\"\"\""), std::string::npos) << csvText;
  // "HTML Format": the offsets of the wrapping.
  HANDLE html = GetClipboardData(TreeClipboardFormats().Html);
  ASSERT_NE(html, nullptr);
  const std::string fragment = trees[0]->ExportHtml(TExportSource::CutCopy);
  const char* wrapped = static_cast<const char*>(GlobalLock(html));
  const std::string text(wrapped);
  GlobalUnlock(html);
  CloseClipboard();
  EXPECT_EQ(text.size(), fragment.size() + 301);
  EXPECT_EQ(text.substr(269, fragment.size()), fragment);
  EXPECT_NE(fragment.find("a &quot;q&quot;"), std::string::npos);

  // A second copy replaces the first: the marks of nodes no longer copied go.
  trees[0]->ClearSelection();
  PLazyNode c = trees[0]->RootNode()->LastChild;
  trees[0]->AddSelection(c);
  SendMessageW(trees[0]->Handle(), WM_COPY, 0, 0);
  EXPECT_FALSE(a->Has(nsCutOrCopy));
  EXPECT_TRUE(c->Has(nsCutOrCopy));
}

// While another window holds the clipboard open, a copy fails and leaves
// the earlier copy's marks and state as they were.
TEST_F(TreeClipboard, RefusedCopyKeepsTheEarlierOne) {
  PLazyNode a = Add(trees[0], nullptr, {u"a"});
  PLazyNode b = Add(trees[0], nullptr, {u"b"});
  trees[0]->AddSelection(a);
  SendMessageW(trees[0]->Handle(), WM_COPY, 0, 0);
  ASSERT_TRUE(a->Has(nsCutOrCopy));
  trees[0]->ClearSelection();
  trees[0]->AddSelection(b);
  ASSERT_TRUE(OpenClipboard(form->Handle()));
  SendMessageW(trees[0]->Handle(), WM_CUT, 0, 0);
  CloseClipboard();
  EXPECT_TRUE(a->Has(nsCutOrCopy));
  EXPECT_FALSE(b->Has(nsCutOrCopy));
  EXPECT_TRUE(trees[0]->States().Contains(tsCopyPending));
  EXPECT_FALSE(trees[0]->States().Contains(tsCutPending));
}

// "Lazy Tree Data" of a tree's selection, without its length prefix.
std::string TransferBytes(TLazyStringTree* tree) {
  TRef<TLTDataObject> object{new TLTDataObject(tree, false)};
  object->AddRef();
  FORMATETC data = Format(TreeClipboardFormats().LazyTreeData, TYMED_HGLOBAL | TYMED_ISTREAM);
  STGMEDIUM medium{};
  if (object->GetData(&data, &medium) != S_OK || medium.tymed != TYMED_HGLOBAL) return {};
  const size_t size = GlobalSize(medium.hGlobal);
  std::string bytes = Read(medium, size);
  ReleaseStgMedium(&medium);
  uint32_t length = 0;
  std::memcpy(&length, bytes.data(), 4);
  EXPECT_LE(length + 4u, size);
  return bytes.substr(4, length);
}

TEST_F(TreeClipboard, CutAndPasteBetweenTreesMoves) {
  PLazyNode a = Add(trees[0], nullptr, {u"a"});
  Add(trees[0], a, {u"a1"});
  PLazyNode b = Add(trees[0], nullptr, {u"b"});
  Add(trees[0], nullptr, {u"c"});
  PLazyNode x = Add(trees[1], nullptr, {u"x"});
  trees[0]->AddSelection(a);
  trees[0]->AddSelection(b);
  // What a copy of the cut nodes would carry, for comparing after the move.
  const std::string before = TransferBytes(trees[0]);
  ASSERT_GT(before.size(), 16u);

  SendMessageW(trees[0]->Handle(), WM_CUT, 0, 0);
  ASSERT_TRUE(trees[0]->States().Contains(tsCutPending));
  trees[1]->DefaultPasteMode = amInsertAfter;
  trees[1]->FocusNode(x, false);
  SendMessageW(trees[1]->Handle(), WM_PASTE, 0, 0);
  EXPECT_EQ(Describe(trees[0]), u"c");
  EXPECT_EQ(Describe(trees[1]), u"x,a(a1),b");
  EXPECT_FALSE(trees[0]->States().Contains(tsCutPending));
  // The moved nodes stream as the cut ones did.
  trees[1]->ClearSelection();
  trees[1]->AddSelection(trees[1]->RootNode()->FirstChild->NextSibling);
  trees[1]->AddSelection(trees[1]->RootNode()->LastChild);
  EXPECT_EQ(TransferBytes(trees[1]), before);

  // A copy pastes new nodes from the block: the source keeps its own.
  trees[0]->SelectAll(false);
  SendMessageW(trees[0]->Handle(), WM_COPY, 0, 0);
  trees[1]->FocusNode(nullptr, false);
  trees[1]->DefaultPasteMode = amAddChildLast;
  const std::vector<uint8_t> source = Saved(trees[0]);
  SendMessageW(trees[1]->Handle(), WM_PASTE, 0, 0);
  EXPECT_EQ(trees[1]->RootNode()->ChildCount, 4u);
  EXPECT_EQ(Saved(trees[0]), source);
  EXPECT_TRUE(trees[0]->States().Contains(tsCopyPending));
}

TEST_F(TreeClipboard, CutAndPasteWithinATreeEndsTheCut) {
  PLazyNode a = Add(trees[0], nullptr, {u"a"});
  PLazyNode b = Add(trees[0], nullptr, {u"b"});
  PLazyNode c = Add(trees[0], nullptr, {u"c"});
  trees[0]->AddSelection(a);
  SendMessageW(trees[0]->Handle(), WM_CUT, 0, 0);
  trees[0]->FocusNode(c, false);
  SendMessageW(trees[0]->Handle(), WM_PASTE, 0, 0);
  EXPECT_EQ(Describe(trees[0]), u"b,c(a)");
  EXPECT_FALSE(trees[0]->States().Contains(tsCutPending));
  EXPECT_FALSE(a->Has(nsCutOrCopy));
  // A later copy carries only what it copies, not the node moved before.
  trees[0]->ClearSelection();
  trees[0]->AddSelection(b);
  SendMessageW(trees[0]->Handle(), WM_COPY, 0, 0);
  EXPECT_EQ(trees[0]->GetSortedCutCopySet(true), std::vector<PLazyNode>{b});
  EXPECT_FALSE(trees[0]->RootNode()->LastChild->FirstChild->Has(nsCutOrCopy));
}

// The entry paste and an owner's drop use: another tree's nodes are read
// in as added ones, the tree's own as copied ones, a copy set of a tree of
// this process moves when optimized; without "Lazy Tree Data" the answer
// is false and under toReadOnly true, and nothing changes either way.
TEST_F(TreeClipboard, TransferredDataIsReadMovedOrRefused) {
  enum TSource { kOther, kSelf, kNoData };
  struct TCase {
    const char* name;
    TSource source;
    bool optimized, readOnly;
    bool answer;
    std::u16string target, source0;
    std::vector<TChangeReason> reasons;
  } cases[] = {
      {"another tree's, read", kOther, false, false, true, u"x,a(a1)", u"a(a1),b", {crNodeAdded}},
      {"its own, read", kSelf, false, false, true, u"x,x", u"a(a1),b", {crNodeCopied}},
      {"another tree's copy set, moved", kOther, true, false, true, u"x,a(a1)", u"b", {}},
      {"no tree data", kNoData, false, false, false, u"x", u"a(a1),b", {}},
      {"read-only", kOther, false, true, true, u"x", u"a(a1),b", {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (TLazyStringTree* t : trees) t->Clear();
    PLazyNode a = Add(trees[0], nullptr, {u"a"});
    Add(trees[0], a, {u"a1"});
    Add(trees[0], nullptr, {u"b"});
    PLazyNode x = Add(trees[1], nullptr, {u"x"});
    trees[0]->AddSelection(a);
    trees[0]->MarkSelectedForTransfer();
    trees[1]->AddSelection(x);
    TLazyStringTree* from = c.source == kSelf ? trees[1] : trees[0];
    if (c.source == kNoData) from->ClipboardFormats()->Clear();
    TRef<TLTDataObject> object{new TLTDataObject(from, false)};
    object->AddRef();
    TCustomLazyTreeOptions* options = trees[1]->TreeOptions();
    if (c.readOnly) options->SetMiscOptions(options->MiscOptions() + TLTMiscOptions{toReadOnly});
    texts.reasons.clear();
    trees[1]->OnStructureChange = EventOf<&TTexts::Structure>(&texts);
    EXPECT_EQ(trees[1]->InsertTransferredData(from, object.p, x, amInsertAfter, c.optimized),
              c.answer);
    trees[1]->OnStructureChange = nullptr;
    options->SetMiscOptions(options->MiscOptions() - TLTMiscOptions{toReadOnly});
    for (const std::string& name : kAllFormats) from->ClipboardFormats()->Add(name);
    EXPECT_EQ(Describe(trees[1]), c.target);
    EXPECT_EQ(Describe(trees[0]), c.source0);
    EXPECT_EQ(texts.reasons, c.reasons);
    EXPECT_EQ(trees[1]->UpdateCount(), 0u);
  }
}

// A block pasted from the clipboard is read where it lies: an owner's
// reader that writes into the stream meets the read-only stream's error,
// and the half-read node goes again; one that only reads pastes.
TEST_F(TreeClipboard, APastedBlockIsReadInPlaceAndNeverWritten) {
  Add(trees[0], nullptr, {u"a"});
  trees[0]->OnSaveNode = EventOf<&TTexts::SaveData>(&texts);
  trees[0]->SelectAll(false);
  const std::string data = TransferBytes(trees[0]);
  ASSERT_GT(data.size(), 16u);
  std::string block(4, '\0');
  for (size_t i = 0; i < 4; ++i) block[i] = static_cast<char>(data.size() >> (8 * i));
  block += data;
  ASSERT_TRUE(OpenClipboard(trees[1]->Handle()));
  EmptyClipboard();
  ASSERT_NE(SetClipboardData(TreeClipboardFormats().LazyTreeData, Block(block)), nullptr);
  CloseClipboard();
  PLazyNode x = Add(trees[1], nullptr, {u"x"});
  trees[1]->FocusNode(x, false);
  trees[1]->OnLoadNode = EventOf<&TTexts::LoadData>(&texts);
  texts.writeBack = true;
  try {
    trees[1]->PasteFromClipboard();
    ADD_FAILURE() << "the write went through";
  } catch (const classlib::EStreamError& e) {
    EXPECT_STREQ(e.what(), "Can't write to a read-only resource stream");
  }
  EXPECT_EQ(Describe(trees[1]), u"x");
  EXPECT_EQ(trees[1]->UpdateCount(), 0u);
  texts.writeBack = false;
  EXPECT_TRUE(trees[1]->PasteFromClipboard());
  EXPECT_EQ(Describe(trees[1]), u"x(a)");
}

TEST_F(TreeClipboard, FreedTreeTakesItsDataAlong) {
  Add(trees[0], nullptr, {u"a"});
  trees[0]->SelectAll(false);
  SendMessageW(trees[0]->Handle(), WM_COPY, 0, 0);
  ASSERT_TRUE(IsClipboardFormatAvailable(TreeClipboardFormats().LazyTreeData));
  TRef<TLTDataObject> kept{new TLTDataObject(trees[0], true)};
  kept->AddRef();
  classlib::Free(trees[0]);
  trees[0] = nullptr;
  EXPECT_FALSE(IsClipboardFormatAvailable(TreeClipboardFormats().LazyTreeData));
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_UNICODETEXT));
  FORMATETC text = Format(CF_UNICODETEXT);
  STGMEDIUM medium{};
  EXPECT_EQ(kept->GetData(&text, &medium), E_FAIL);
  EXPECT_EQ(medium.tymed, static_cast<DWORD>(TYMED_NULL));
  EXPECT_EQ(kept->QueryGetData(&text), E_FAIL);
  FORMATETC reference = Format(TreeClipboardFormats().LazyTreeReference);
  EXPECT_EQ(kept->GetData(&reference, &medium), E_FAIL);
  // Pasting an empty clipboard changes nothing.
  EXPECT_FALSE(trees[1]->PasteFromClipboard());
  EXPECT_EQ(trees[1]->RootNode()->ChildCount, 0u);
}

// Another program's "Lazy Tree Data": a length past the block is not read,
// a stream that is no tree stream is refused with its error; the tree
// stays as it was either way.
TEST_F(TreeClipboard, ForeignBlocksAreCheckedBeforeUse) {
  PLazyNode x = Add(trees[1], nullptr, {u"x"});
  trees[1]->FocusNode(x, false);
  struct TCase {
    std::string block;
    bool raises;
  };
  const std::string notAStream = std::string("\x08\0\0\0", 4) + "garbage!";
  for (const TCase& c : {TCase{std::string("\xFF\0\0\0abcd", 8), false}, TCase{notAStream, true}}) {
    ASSERT_TRUE(OpenClipboard(trees[1]->Handle()));
    EmptyClipboard();
    ASSERT_NE(SetClipboardData(TreeClipboardFormats().LazyTreeData, Block(c.block)), nullptr);
    CloseClipboard();
    bool raised = false;
    try {
      EXPECT_FALSE(trees[1]->PasteFromClipboard());
    } catch (const ELazyTreeError&) {
      raised = true;
    }
    EXPECT_EQ(raised, c.raises);
    EXPECT_EQ(Describe(trees[1]), u"x");
    EXPECT_EQ(trees[1]->UpdateCount(), 0u);
  }
}

TEST_F(TreeClipboard, ExportsFollowColumnsSelectionAndEvents) {
  TLazyStringTree* tree = trees[0];
  TLazyTreeColumns* columns = tree->HeaderObject()->Columns();
  for (const char16_t* caption : {u"Name", u"Hidden", u"Size"}) {
    TLazyTreeColumn* column = columns->Add();
    column->SetText(caption);
    column->SetWidth(96);
  }
  columns->Items(1)->SetOptions(columns->Items(1)->Options() - TLTColumnOptions{coVisible});
  columns->Items(2)->SetPosition(0);  // Size first
  PLazyNode a = Add(tree, nullptr, {u"a", u"h", u"1,5"});
  PLazyNode b = Add(tree, a, {u"b", u"h", u"2"});
  PLazyNode c = Add(tree, nullptr, {u"c", u"h", u"3"});
  tree->AddSelection(a);
  tree->AddSelection(b);
  // The main column, last here, still spans its levels' fields.
  EXPECT_EQ(tree->ExportText(TExportSource::Selected, ";"), "Size;Name;\r\n1,5;a;\r\n2;;b\r\n");
  EXPECT_EQ(tree->ExportText(TExportSource::All, ","),
            "Size,Name,\r\n\"1,5\",a,\r\n2,,b\r\n3,c,\r\n");
  // b lies under collapsed a: the visible nodes have one level.
  EXPECT_EQ(tree->ExportText(TExportSource::Visible, ","), "Size,Name\r\n\"1,5\",a\r\n3,c\r\n");
  // A node OnBeforeNodeExport refuses is left out of the exports that ask.
  texts.refused = {b};
  tree->OnBeforeNodeExport = EventOf<&TTexts::BeforeNode>(&texts);
  EXPECT_EQ(tree->ExportText(TExportSource::All, ","), "Size,Name,\r\n\"1,5\",a,\r\n3,c,\r\n");
  EXPECT_EQ(tree->ExportUnicode(TExportSource::Selected, u","),
            u"Size,Name,\r\n\"1,5\",a,\r\n2,,b\r\n");
  // RTF: two visible columns of 96 px at the screen's resolution.
  const std::string rtf = tree->ExportRtf(TExportSource::Selected);
  EXPECT_NE(rtf.find("\\trgaph70\\cellx1440\\cellx2880\\pard"), std::string::npos) << rtf;
  EXPECT_EQ(rtf.find("\\u104\\'3f"), std::string::npos);  // the hidden column's "h"
  (void)c;
}

}  // namespace
}  // namespace kelm::lazytree
