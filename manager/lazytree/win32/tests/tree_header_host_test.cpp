// The tree as its header's host, on a real window: the stored form with the
// header's values, the option sets and the columns; header changes that
// lay the frame out again or repaint; the main and sort columns' effects
// on the tree; the header check box; what loading an old form finishes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "classlib/filer.h"
#include "classlib/forms.h"
#include "classlib/streams.h"
#include "classlib/textform.h"
#include "lazytree/base_lazy_tree.h"

namespace kelm::lazytree {
namespace {

using classlib::EventOf;
using classlib::New;
using classlib::TForm;

// Counts the frame layouts the header asks for.
class TFrameProbeTree : public TBaseLazyTree {
 public:
  using TBaseLazyTree::TBaseLazyTree;
  int frameLayouts = 0;

  void WndProc(classlib::TMessage& m) override {
    if (m.Msg == WM_NCCALCSIZE) ++frameLayouts;
    TBaseLazyTree::WndProc(m);
  }
};

class TEvents : public TObject {
 public:
  int compares = 0;
  std::vector<TColumnIndex> checkClicks;
  void Compare(TBaseLazyTree*, PLazyNode a, PLazyNode b, TColumnIndex, int& result) {
    ++compares;
    result = a->Index < b->Index ? 1 : (a->Index > b->Index ? -1 : 0);
  }
  void CheckClick(TLTHeader*, TColumnIndex column) { checkClicks.push_back(column); }
  // column, button, double, x, y
  std::vector<std::vector<int>> clicks;
  void Click(TLTHeader*, TColumnIndex column, TMouseButton button, TShiftState shift, int x,
             int y) {
    clicks.push_back(
        {column, static_cast<int>(button), shift.Contains(classlib::ssDouble) ? 1 : 0, x, y});
  }
};

// A derived tree's own header, column collection and column classes.
class TOwnColumns : public TLazyTreeColumns {
  CL_DECLARE_CLASS(TOwnColumns, TLazyTreeColumns)
 public:
  using TLazyTreeColumns::TLazyTreeColumns;
};
CL_CLASS(TOwnColumns) {}

class TOwnHeader : public TLTHeader {
  CL_DECLARE_CLASS(TOwnHeader, TLTHeader)
 public:
  classlib::TClass GetColumnsClass() const override { return TOwnColumns::StaticClass(); }
};
CL_CLASS(TOwnHeader) {}

class TOwnColumn : public TLazyTreeColumn {
  CL_DECLARE_CLASS(TOwnColumn, TLazyTreeColumn)
 public:
  using TLazyTreeColumn::TLazyTreeColumn;
};
CL_CLASS(TOwnColumn) {}

class TOwnClassesTree : public TBaseLazyTree {
 public:
  // Sets the header up before the tree is whole, as a form's tree may.
  explicit TOwnClassesTree(classlib::TComponent* owner) : TBaseLazyTree(owner) {
    TLazyTreeColumn* column = HeaderObject()->Columns()->Add();
    column->SetText(u"Name");
    column->SetWidth(90);
    HeaderObject()->SetStyle(TLTHeaderStyle::hsXPStyle);
  }
  classlib::TClass GetHeaderClass() const override { return TOwnHeader::StaticClass(); }
  classlib::TClass GetColumnClass() const override { return TOwnColumn::StaticClass(); }
};

class TreeHeaderHost : public ::testing::Test {
 protected:
  void SetUp() override {
    form = New<TForm>(nullptr, 0);
    tree = New<TFrameProbeTree>(form);
    tree->SetParent(form);
    ASSERT_NE(tree->Handle(), nullptr);
    form->Show();
    for (int i = 0; i < 4; ++i) Columns()->Add();
  }
  void TearDown() override {
    if (form) classlib::Free(form);
  }
  TLTHeader* Header() const { return tree->HeaderObject(); }
  TLazyTreeColumns* Columns() const { return Header()->Columns(); }
  void Settle() {
    ValidateRect(tree->Handle(), nullptr);
    tree->frameLayouts = 0;
  }
  bool ClientInvalid() { return GetUpdateRect(tree->Handle(), nullptr, FALSE) != FALSE; }

  TForm* form = nullptr;
  TFrameProbeTree* tree = nullptr;
};

TEST_F(TreeHeaderHost, HeightAndVisibilityLayTheFrameOutAgain) {
  // Without scroll bars, whose showing would lay the frame out too.
  tree->ScrollBarOptions()->SetScrollBars(TScrollStyle::ssNone);
  tree->HandleNeeded();
  Settle();
  Header()->SetHeight(17);  // equal: nothing
  EXPECT_EQ(tree->frameLayouts, 0);
  EXPECT_FALSE(ClientInvalid());

  Header()->SetHeight(30);
  EXPECT_EQ(Header()->Height(), 30);
  EXPECT_EQ(tree->frameLayouts, 1);

  Settle();
  Header()->SetOptions(Header()->Options() + TLTHeaderOptions{hoVisible});
  EXPECT_EQ(tree->frameLayouts, 1);
  EXPECT_TRUE(ClientInvalid());

  // With a window the height rule applies: at least MinHeight.
  Header()->SetHeight(2);
  EXPECT_EQ(Header()->Height(), 10);
}

TEST_F(TreeHeaderHost, ColumnChangesRepaintTheTree) {
  Settle();
  TLazyTreeColumn* c = Columns()->Items(1);
  c->SetOptions(c->Options() - TLTColumnOptions{coVisible});
  EXPECT_TRUE(ClientInvalid());
  Settle();
  c->SetAlignment(TAlignment::taCenter);
  EXPECT_TRUE(ClientInvalid());
  Settle();
  c->SetPosition(c->Position());  // equal: nothing
  EXPECT_FALSE(ClientInvalid());
  // Following the tree's colour again takes it now.
  c->SetColor(0x000000FF);
  tree->SetColor(0x00123456);
  c->SetOptions(c->Options() + TLTColumnOptions{coParentColor});
  EXPECT_EQ(c->Color(), 0x00123456u);
}

TEST_F(TreeHeaderHost, MainColumnMovesTheFocusedColumnUnlessExtendedFocus) {
  Header()->SetMainColumn(2);
  EXPECT_EQ(tree->FocusedColumn(), 2);
  Header()->SetMainColumn(9);  // clamped to the last column
  EXPECT_EQ(Header()->MainColumn(), 3);
  EXPECT_EQ(tree->FocusedColumn(), 3);
  tree->TreeOptions()->SetSelectionOptions(TLTSelectionOptions{toExtendedFocus});
  Header()->SetMainColumn(1);
  EXPECT_EQ(tree->FocusedColumn(), 3);
}

TEST_F(TreeHeaderHost, SortColumnAndDirectionSortOnlyUnderAutoSort) {
  TEvents events;
  tree->OnCompareNodes = EventOf<&TEvents::Compare>(&events);
  PLazyNode first = tree->AddChild(nullptr);
  tree->AddChild(nullptr);
  tree->AddChild(nullptr);
  Header()->SetSortColumn(1);
  EXPECT_EQ(events.compares, 0);
  tree->TreeOptions()->SetAutoOptions(tree->TreeOptions()->AutoOptions() +
                                      TLTAutoOptions{toAutoSort});
  Header()->SetSortColumn(2);
  EXPECT_GT(events.compares, 0);
  EXPECT_NE(tree->GetFirst(), first);  // the handler orders by falling index
  events.compares = 0;
  tree->BeginUpdate();  // suspended updates: no sorting
  Header()->SetSortDirection(sdDescending);
  EXPECT_EQ(events.compares, 0);
  tree->EndUpdate();
}

// A click on the pressed cell fires the click; on its painted check box
// the box takes the next state of its kind first; on its image the image
// click (the plain click without that handler).
TEST_F(TreeHeaderHost, HeaderClicksReachTheirEvents) {
  TEvents events;
  tree->OnHeaderCheckBoxClick = EventOf<&TEvents::CheckClick>(&events);
  tree->OnHeaderClick = EventOf<&TEvents::Click>(&events);
  Header()->SetHeight(20);
  // Columns of 50 pixels: column 2 spans 100..150; the header at y -20..0.
  TLazyTreeColumn* c = Columns()->Items(2);
  c->HasImage = true;
  c->ImageRect = {104, 2, 120, 18};  // header coordinates

  Header()->ProcessHeaderClick(130, -10, 0, false, false);  // not pressed: nothing
  EXPECT_EQ(Header()->Layout().ClickIndex, -1);
  EXPECT_EQ(Header()->UpdatePressedColumn(130, -10), 2);
  Header()->ProcessHeaderClick(130, -10, 0, false, true);
  EXPECT_EQ(Header()->Layout().ClickIndex, 2);
  ASSERT_EQ(events.clicks.size(), 1u);
  EXPECT_EQ(events.clicks[0], (std::vector<int>{2, 0, 1, 130, 10}));

  c->SetCheckBox(true);
  Header()->ProcessHeaderClick(110, -10, 0, true, false);
  EXPECT_EQ(c->CheckState(), csCheckedNormal);
  Header()->ProcessHeaderClick(110, -10, 0, true, false);
  EXPECT_EQ(c->CheckState(), csUncheckedNormal);
  c->SetCheckType(ctTriStateCheckBox);
  c->SetCheckState(csMixedNormal);
  Header()->ProcessHeaderClick(110, -10, 0, true, false);
  EXPECT_EQ(c->CheckState(), DefaultNextCheckState(ctTriStateCheckBox, csMixedNormal));
  EXPECT_EQ(events.checkClicks, (std::vector<TColumnIndex>{2, 2, 2}));

  c->SetCheckBox(false);  // the image, without its own handler: the plain click
  Header()->ProcessHeaderClick(110, -10, 1, true, false);
  ASSERT_EQ(events.clicks.size(), 2u);
  EXPECT_EQ(events.clicks[1], (std::vector<int>{2, 1, 0, 110, 10}));
  // A column that takes no clicks.
  TLazyTreeColumn* d = Columns()->Items(3);
  d->SetOptions(d->Options() - TLTColumnOptions{coAllowClick});
  Header()->ProcessHeaderClick(160, -10, 0, true, false);
  EXPECT_EQ(Header()->Layout().ClickIndex, -1);
  EXPECT_EQ(events.clicks.size(), 2u);
}

// A header following the tree's font takes it, now and on each change; the
// tree's reading order reaches the columns that follow it.
TEST_F(TreeHeaderHost, FontAndReadingOrderFollowTheTree) {
  tree->Font()->SetName("Tahoma");
  Header()->SetParentFont(true);
  EXPECT_EQ(Header()->Font()->Name(), "Tahoma");
  tree->Font()->SetHeight(-20);
  EXPECT_EQ(Header()->Font()->Height(), -20);
  Header()->SetFontValues(THeaderFontValues{0, -9, u"Verdana", 0, 0});  // an own font
  EXPECT_FALSE(Header()->ParentFont());
  tree->Font()->SetHeight(-30);
  EXPECT_EQ(Header()->Font()->Height(), -9);

  TLazyTreeColumn* own = Columns()->Items(0);
  own->SetBiDiMode(TBiDiMode::bdRightToLeftNoAlign);  // its own: no longer follows the tree
  tree->TreeOptions()->SetAutoOptions(tree->TreeOptions()->AutoOptions() +
                                      TLTAutoOptions{toAutoBidiColumnOrdering});
  tree->SetBiDiMode(classlib::TBiDiMode::bdRightToLeft);
  EXPECT_EQ(Columns()->Items(1)->BiDiMode(), TBiDiMode::bdRightToLeft);
  EXPECT_EQ(own->BiDiMode(), TBiDiMode::bdRightToLeftNoAlign);
  EXPECT_EQ(Header()->Layout().PositionToIndex(), (std::vector<int32_t>{3, 2, 1, 0}));
  tree->SetBiDiMode(classlib::TBiDiMode::bdLeftToRight);
  EXPECT_EQ(Header()->Layout().PositionToIndex(), (std::vector<int32_t>{0, 1, 2, 3}));
  EXPECT_EQ(Columns()->Items(1)->BiDiMode(), TBiDiMode::bdLeftToRight);
}

// Notes the part of the header band each WM_NCPAINT is asked to paint
// (screen coordinates, the bounding box of all notices since Forget).
class TBandRepaintTree : public TBaseLazyTree {
 public:
  using TBaseLazyTree::TBaseLazyTree;
  RECT band{};
  RECT painted{};
  void Forget() { painted = RECT{}; }
  void WndProc(classlib::TMessage& m) override {
    if (m.Msg == WM_NCPAINT) Note(m.WParam);
    TBaseLazyTree::WndProc(m);
  }

 private:
  // The region may hold parts of the client area too: only its part in
  // the band counts.
  void Note(WPARAM region) {
    HRGN part = CreateRectRgnIndirect(&band);
    if (region != 1) CombineRgn(part, part, reinterpret_cast<HRGN>(region), RGN_AND);
    RECT box{};
    if (GetRgnBox(part, &box) != NULLREGION) UnionRect(&painted, &painted, &box);
    DeleteObject(part);
  }
};

// What each change has the header redraw: the band, a cell, or a cell and
// what follows it, placed as painting places them (scrolled unless fixed,
// shifted flush right in a mirrored tree narrower than its window).
TEST(TreeHeaderRepaint, EachChangeRedrawsItsPartOfTheBand) {
  constexpr int kColumnWidth = 60;
  constexpr int kBandHeight = 20;
  TForm* form = New<TForm>(nullptr, 0);
  form->SetBounds(0, 0, 400, 300);
  auto* tree = New<TBandRepaintTree>(form);
  tree->SetParent(form);
  tree->SetBounds(10, 10, 200, 150);
  tree->ScrollBarOptions()->SetScrollBars(TScrollStyle::ssNone);
  TLTHeader* header = tree->HeaderObject();
  for (int i = 0; i < 4; ++i) header->Columns()->Add()->SetWidth(kColumnWidth);
  header->SetHeight(kBandHeight);
  header->SetOptions(header->Options() + TLTHeaderOptions{hoVisible});
  form->Show();
  tree->UpdateScrollBars(false);
  POINT origin{0, 0};
  ClientToScreen(tree->Handle(), &origin);
  const int width = tree->ClientWidth();
  ASSERT_LT(width, 4 * kColumnWidth) << "the columns must be able to scroll";
  tree->band = RECT{origin.x, origin.y - kBandHeight, origin.x + width, origin.y};
  // Screen x from left to right, band high.
  const auto strip = [&](int left, int right) {
    return RECT{origin.x + left, origin.y - kBandHeight, origin.x + right, origin.y};
  };
  TLazyTreeColumns* columns = header->Columns();

  struct TRow {
    const char* name;
    std::function<void()> prepare;  // before the band is painted whole
    std::function<void()> act;
    RECT expected;
  };
  const auto nothing = [] {};
  const std::vector<TRow> rows = {
      {"the band", nothing, [&] { header->RepaintHeaderArea(); }, tree->band},
      {"a cell", nothing, [&] { header->RepaintHeaderArea(1); }, strip(60, 120)},
      {"a cell to the band's end", nothing, [&] { header->RepaintHeaderArea(1, true); },
       strip(60, width)},
      {"a cell to both ends",
       [&] { header->SetOptions(header->Options() + TLTHeaderOptions{hoFullRepaintOnResize}); },
       [&] { header->RepaintHeaderArea(1, true); }, tree->band},
      {"a scrolled cell", [&] { tree->SetOffsetX(-30); }, [&] { header->RepaintHeaderArea(2); },
       strip(90, 150)},
      {"a fixed cell does not scroll",
       [&] {
         columns->Items(0)->SetOptions(columns->Items(0)->Options() + TLTColumnOptions{coFixed});
         tree->SetOffsetX(-30);
       },
       [&] { header->RepaintHeaderArea(0); }, strip(0, 60)},
      {"a mirrored cell to the band's start",
       [&] {
         columns->Items(3)->SetOptions(columns->Items(3)->Options() - TLTColumnOptions{coVisible});
         tree->SetBiDiMode(classlib::TBiDiMode::bdRightToLeft);
       },
       [&] { header->RepaintHeaderArea(1, true); }, strip(0, width - 3 * kColumnWidth + 120)},
      {"a resized column: its cell to the band's end", nothing,
       [&] { columns->Items(1)->SetWidth(70); }, strip(60, width)},
      {"a moved column: the band", nothing, [&] { columns->Items(3)->SetPosition(0); }, tree->band},
      {"a hidden column: the band", nothing,
       [&] {
         columns->Items(2)->SetOptions(columns->Items(2)->Options() - TLTColumnOptions{coVisible});
       },
       tree->band},
      {"a new font: the band", nothing, [&] { header->Font()->SetHeight(-15); }, tree->band},
      {"a new hover column: the old and the new cell", [&] { header->UpdateHoverColumn(10, -5); },
       [&] { header->UpdateHoverColumn(100, -5); }, strip(0, 120)},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    row.prepare();
    RedrawWindow(tree->Handle(), nullptr, nullptr,
                 RDW_INVALIDATE | RDW_FRAME | RDW_ERASE | RDW_UPDATENOW);
    tree->Forget();
    row.act();
    RedrawWindow(tree->Handle(), nullptr, nullptr, RDW_UPDATENOW);
    EXPECT_TRUE(EqualRect(&tree->painted, &row.expected))
        << tree->painted.left - origin.x << ".." << tree->painted.right - origin.x << " x "
        << tree->painted.top - origin.y << ".." << tree->painted.bottom - origin.y;
    // Each row starts from the plain layout.
    header->SetOptions(header->Options() - TLTHeaderOptions{hoFullRepaintOnResize});
    tree->SetBiDiMode(classlib::TBiDiMode::bdLeftToRight);
    tree->SetOffsetX(0);
    for (int i = 0; i < columns->Count(); ++i) {
      columns->Items(i)->SetOptions(TLTColumnOptions::FromInt(kDefaultColumnOptions));
      columns->Items(i)->SetWidth(kColumnWidth);
      columns->Items(i)->SetPosition(static_cast<uint32_t>(i));
    }
  }
  classlib::Free(form);
}

// Measures every column as 77 pixels wide, smart ones as 88.
class TMeasuringTree : public TFrameProbeTree {
 public:
  using TFrameProbeTree::TFrameProbeTree;
  int GetMaxColumnWidth(TColumnIndex, bool smart) override { return smart ? 88 : 77; }
};

class TFitEvents : public TObject {
 public:
  TBaseLazyTree* tree = nullptr;
  std::vector<TColumnIndex> after;
  int afterAll = 0;
  void BeforeAll(TLTHeader*, TSmartAutoFitType& type) { type = smaAllColumns; }
  void Before(TLTHeader*, TColumnIndex column, TSmartAutoFitType&) {
    if (column == 2) tree->CancelOperation();
  }
  void After(TLTHeader*, TColumnIndex column) { after.push_back(column); }
  void AfterAll(TLTHeader*) { ++afterAll; }
};

TEST_F(TreeHeaderHost, FittingColumnsRunsAsACancellableOperation) {
  auto* t = New<TMeasuringTree>(form);
  for (int i = 0; i < 4; ++i) t->HeaderObject()->Columns()->Add();
  TFitEvents events;
  events.tree = t;
  t->OnBeforeAutoFitColumns = EventOf<&TFitEvents::BeforeAll>(&events);
  t->OnBeforeAutoFitColumn = EventOf<&TFitEvents::Before>(&events);
  t->OnAfterAutoFitColumn = EventOf<&TFitEvents::After>(&events);
  t->OnAfterAutoFitColumns = EventOf<&TFitEvents::AfterAll>(&events);
  t->HeaderObject()->FitColumnsToContent(false, smaNoColumn, 0, -1);
  // Smart by the first event; cancelled from column 2 on.
  TLazyTreeColumns* c = t->HeaderObject()->Columns();
  EXPECT_EQ(c->Items(0)->Width(), 88);
  EXPECT_EQ(c->Items(1)->Width(), 88);
  EXPECT_EQ(c->Items(2)->Width(), 50);
  EXPECT_EQ(c->Items(3)->Width(), 50);
  EXPECT_EQ(events.after, (std::vector<TColumnIndex>{0, 1}));
  EXPECT_EQ(events.afterAll, 1);
  EXPECT_FALSE(t->OperationCanceled());  // the operation ended
  t->BeginOperation();                   // a new one starts uncancelled
  EXPECT_FALSE(t->OperationCanceled());
  t->EndOperation();
  EXPECT_THROW(t->EndOperation(), classlib::EAssertionFailed);
}

std::vector<uint8_t> Save(classlib::TComponent* root) {
  classlib::TMemoryStream m;
  classlib::TWriter w(m);
  w.WriteRootComponent(root);
  return m.Bytes();
}

void Load(classlib::TComponent* root, const std::vector<uint8_t>& bytes) {
  classlib::TResourceStream in(bytes.data(), static_cast<int64_t>(bytes.size()));
  classlib::TReader reader(in);
  reader.ReadRootComponent(root);
}

std::string ToText(const std::vector<uint8_t>& bytes) {
  classlib::TResourceStream in(bytes.data(), static_cast<int64_t>(bytes.size()));
  classlib::TStringStream out;
  classlib::ObjectBinaryToText(in, out);
  return out.DataString();
}

std::vector<uint8_t> ToBinary(const std::string& text) {
  classlib::TStringStream in(text);
  classlib::TMemoryStream out;
  classlib::ObjectTextToBinary(in, out);
  return out.Bytes();
}

// The snapshot list's header and option sets: objects to text, then text
// to binary to objects to binary, byte for byte.
TEST_F(TreeHeaderHost, StoredFormCarriesHeaderOptionsAndColumns) {
  TFrameProbeTree* src = New<TFrameProbeTree>(nullptr);
  TLTHeader* h = src->HeaderObject();
  h->SetHeight(22);
  h->SetOptions(TLTHeaderOptions{hoVisible, hoColumnResize, hoDrag});
  h->SetStyle(TLTHeaderStyle::hsXPStyle);
  const int widths[] = {100, 200, 200, 250};
  // Beyond 8 bits, so that the text form keeps them wide strings.
  const char16_t* texts[] = {u"\u2116", u"\u0414\u0430\u0442\u0430",
                             u"\u041E\u043F\u0438\u0441\u0430\u043D\u0438\u0435", u"\u65E5"};
  for (int i = 0; i < 4; ++i) {
    TLazyTreeColumn* c = h->Columns()->Add();
    c->SetWidth(widths[i]);
    c->SetText(texts[i]);
  }
  src->TreeOptions()->SetPaintOptions(
      TLTPaintOptions{toShowBackground, toShowButtons, toShowDropmark, toShowRoot, toShowTreeLines,
                      toThemeAware, toUseBlendedImages, toUseBlendedSelection, toStaticBackground});
  src->TreeOptions()->SetSelectionOptions(TLTSelectionOptions{toFullRowSelect, toRightClickSelect});
  src->ScrollBarOptions()->SetScrollBars(TScrollStyle::ssVertical);
  const std::string text = ToText(Save(src));
  for (const char* line :
       {"  Header.Height = 22\r\n", "  Header.Options = [hoColumnResize, hoDrag, hoVisible]\r\n",
        "  Header.Style = hsXPStyle\r\n",
        "  TreeOptions.SelectionOptions = [toFullRowSelect, toRightClickSelect]\r\n",
        "  ScrollBarOptions.ScrollBars = ssVertical\r\n", "      Width = 250\r\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << text;

  const std::vector<uint8_t> binary = ToBinary(text);
  TFrameProbeTree* copy = New<TFrameProbeTree>(nullptr);
  Load(copy, binary);
  EXPECT_EQ(copy->HeaderObject()->Height(), 22);
  EXPECT_EQ(copy->HeaderObject()->Style(), TLTHeaderStyle::hsXPStyle);
  EXPECT_TRUE(copy->HeaderObject()->Columns()->SameColumnsAs(*h->Columns()));
  EXPECT_EQ(copy->TreeOptions()->SelectionOptions(),
            (TLTSelectionOptions{toFullRowSelect, toRightClickSelect}));
  EXPECT_EQ(Save(copy), binary);
  EXPECT_EQ(ToText(Save(copy)), text);
  classlib::Free(copy);
  classlib::Free(src);
}

// The header's own font in the stored form: read by name, size and style,
// written as its height; a header following the tree's font stores none.
TEST_F(TreeHeaderHost, StoredFormCarriesTheHeadersOwnFont) {
  TFrameProbeTree* blank = New<TFrameProbeTree>(nullptr);
  std::string text = ToText(Save(blank));
  classlib::Free(blank);
  const std::string end = "end\r\n";
  ASSERT_EQ(text.compare(text.size() - end.size(), end.size(), end), 0) << text;
  text.insert(text.size() - end.size(),
              "  Header.Font.Name = 'DejaVu Serif'\r\n"
              "  Header.Font.Size = 12\r\n"
              "  Header.Font.Style = [fsBold, fsItalic]\r\n");
  TFrameProbeTree* read = New<TFrameProbeTree>(nullptr);
  Load(read, ToBinary(text));
  const classlib::TFont* font = read->HeaderObject()->Font();
  EXPECT_EQ(font->Name(), "DejaVu Serif");
  EXPECT_EQ(font->Size(), 12);
  EXPECT_EQ(font->Height(), -16);
  EXPECT_EQ(font->Style(), (classlib::TFontStyles{classlib::fsBold, classlib::fsItalic}));
  EXPECT_FALSE(read->HeaderObject()->ParentFont());
  const std::vector<uint8_t> saved = Save(read);
  const std::string written = ToText(saved);
  for (const char* line :
       {"  Header.Font.Height = -16\r\n", "  Header.Font.Name = 'DejaVu Serif'\r\n",
        "  Header.Font.Style = [fsBold, fsItalic]\r\n"})
    EXPECT_NE(written.find(line), std::string::npos) << line << written;
  TFrameProbeTree* again = New<TFrameProbeTree>(nullptr);
  Load(again, saved);
  EXPECT_EQ(again->HeaderObject()->FontValues(), read->HeaderObject()->FontValues());
  EXPECT_EQ(Save(again), saved);

  again->HeaderObject()->SetParentFont(true);
  EXPECT_EQ(again->HeaderObject()->Font()->Name(), again->Font()->Name());
  const std::string following = ToText(Save(again));
  EXPECT_EQ(following.find("Header.Font"), std::string::npos) << following;
  EXPECT_NE(following.find("Header.ParentFont = True"), std::string::npos) << following;
  classlib::Free(again);
  classlib::Free(read);
}

// The header stream carries the font object's values and gives them back
// to the font object of the header that reads it.
TEST_F(TreeHeaderHost, TheHeaderStreamCarriesTheFontObject) {
  classlib::TFont* font = Header()->Font();
  font->SetName("DejaVu Sans");
  font->SetHeight(-15);
  font->SetStyle(classlib::TFontStyles{classlib::fsBold, classlib::fsUnderline});
  font->SetColor(static_cast<classlib::TColor>(0x00336699));
  font->SetPitch(classlib::TFontPitch::fpVariable);
  const std::vector<uint8_t> bytes = Header()->SaveToBytes();
  TFrameProbeTree* other = New<TFrameProbeTree>(form);
  other->HeaderObject()->LoadFromBytes(bytes.data(), bytes.size());
  const classlib::TFont* read = other->HeaderObject()->Font();
  EXPECT_EQ(read->Name(), "DejaVu Sans");
  EXPECT_EQ(read->Height(), -15);
  EXPECT_EQ(read->Style(), (classlib::TFontStyles{classlib::fsBold, classlib::fsUnderline}));
  EXPECT_EQ(read->Color(), static_cast<classlib::TColor>(0x00336699));
  EXPECT_EQ(read->Pitch(), classlib::TFontPitch::fpVariable);
  EXPECT_EQ(other->HeaderObject()->SaveToBytes(), bytes);
}

// A form scaled with its tree (toAutoChangeScale) scales the header font's
// size with the header's height and column widths.
TEST_F(TreeHeaderHost, AScaledFormScalesTheHeadersFont) {
  tree->TreeOptions()->SetAutoOptions(tree->TreeOptions()->AutoOptions() +
                                      TLTAutoOptions{toAutoChangeScale});
  Header()->Font()->SetSize(8);
  Columns()->Items(0)->SetWidth(100);
  form->ScaleBy(3, 2);
  EXPECT_EQ(Header()->Font()->Size(), 12);
  EXPECT_EQ(Columns()->Items(0)->Width(), 150);
  // Without the option the tree and its header keep their sizes.
  tree->TreeOptions()->SetAutoOptions(tree->TreeOptions()->AutoOptions() -
                                      TLTAutoOptions{toAutoChangeScale});
  form->ScaleBy(2, 3);
  EXPECT_EQ(Header()->Font()->Size(), 12);
}

// An old form's single option set turns on the column order of the reading
// direction, which loading applies to the columns of a right-to-left tree.
TEST_F(TreeHeaderHost, OldFormOptionsAndTheReadingOrderWhenLoaded) {
  TFrameProbeTree* src = New<TFrameProbeTree>(nullptr);
  for (int i = 0; i < 3; ++i) src->HeaderObject()->Columns()->Add();
  src->HeaderObject()->Columns()->Items(0)->SetPosition(2);  // shown: 1 2 0
  std::string text = ToText(Save(src));
  classlib::Free(src);
  const std::string end = "end\r\n";
  ASSERT_EQ(text.compare(text.size() - end.size(), end.size(), end), 0) << text;
  text.insert(text.size() - end.size(),
              "  Options = [voAutoBidiColumnOrdering, voMultiSelect]\r\n");

  struct TCase {
    bool rightToLeft;
    std::vector<int32_t> order;
  };
  for (const TCase& tc : {TCase{false, {0, 1, 2}}, TCase{true, {2, 1, 0}}}) {
    TFrameProbeTree* copy = New<TFrameProbeTree>(nullptr);
    if (tc.rightToLeft) copy->SetBiDiMode(classlib::TBiDiMode::bdRightToLeft);
    Load(copy, ToBinary(text));
    EXPECT_EQ(copy->TreeOptions()->AutoOptions(), TLTAutoOptions{toAutoBidiColumnOrdering});
    EXPECT_EQ(copy->TreeOptions()->SelectionOptions(), TLTSelectionOptions{toMultiSelect});
    EXPECT_EQ(copy->HeaderObject()->Layout().PositionToIndex(), tc.order);
    classlib::Free(copy);
  }
}

TEST(TreeHeaderClasses, ADerivedTreeGetsItsHeaderAndColumnClassesWithWhatItSetUp) {
  TForm* form = New<TForm>(nullptr, 0);
  auto* tree = New<TOwnClassesTree>(form);
  TLTHeader* header = tree->HeaderObject();
  EXPECT_EQ(header->ClassType(), TOwnHeader::StaticClass());
  EXPECT_EQ(header->Columns()->ClassType(), TOwnColumns::StaticClass());
  EXPECT_EQ(header->Host(), static_cast<THeaderHost*>(tree));
  EXPECT_EQ(header->Style(), TLTHeaderStyle::hsXPStyle);
  ASSERT_EQ(header->Columns()->Count(), 1);
  TLazyTreeColumn* first = header->Columns()->Items(0);
  EXPECT_EQ(first->ClassType(), TOwnColumn::StaticClass());
  EXPECT_EQ(first->Text(), u"Name");
  EXPECT_EQ(first->Width(), 90);
  EXPECT_EQ(header->Columns()->Add()->ClassType(), TOwnColumn::StaticClass());
  EXPECT_EQ(header->Layout().Count(), 2) << "layout and items stay index for index";

  // A column class changes only while there are no columns to mix with.
  EXPECT_THROW(header->Columns()->UseItemClass(TLazyTreeColumn::StaticClass()),
               classlib::EInvalidCast);
  EXPECT_THROW(header->Columns()->UseItemClass(TLTHeader::StaticClass()), classlib::EInvalidCast);
  EXPECT_NO_THROW(header->Columns()->UseItemClass(TOwnColumn::StaticClass()));

  // The replaced header is the one the window and its stored form use.
  tree->SetParent(form);
  header->SetOptions(header->Options() + TLTHeaderOptions{hoVisible});
  form->Show();
  ASSERT_NE(tree->Handle(), nullptr);
  RECT window{}, client{};
  GetWindowRect(tree->Handle(), &window);
  GetClientRect(tree->Handle(), &client);
  EXPECT_GE(window.bottom - window.top - client.bottom, header->Height());
  classlib::Free(form);
}

}  // namespace
}  // namespace kelm::lazytree
