// The columns as collection items, kept index for index with the header's
// layout: their setters, assigning and comparing, the header stream and
// the stored form; the header object through its stream.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "classlib/classdef.h"
#include "classlib/streams.h"
#include "classlib/textform.h"
#include "lazytree/header_columns.h"
#include "lazytree/tree_header.h"
#include "stream_helpers.h"

namespace kelm::lazytree {
namespace {

struct TColumnsFixture {
  // The layout is declared before columns because columns is built from it; the collection has no
  // owner and keeps its order in this layout.
  THeaderLayout layout;
  TLazyTreeColumns columns{nullptr, layout};

  explicit TColumnsFixture(int count = 0) {
    // Columns are added one at a time through the collection.
    for (int i = 0; i < count; ++i) columns.Add();
  }
  // Layout and items agree in count, and the order is a permutation.
  void ExpectConsistent() const {
    ASSERT_EQ(layout.Count(), columns.Count());
    // PositionToIndex lists column indices by shown position; the checks below require it to be a
    // permutation whose inverse is each column's Position.
    std::vector<int32_t> order = layout.PositionToIndex();
    ASSERT_EQ(static_cast<int>(order.size()), columns.Count());
    std::vector<bool> seen(order.size(), false);
    for (size_t p = 0; p < order.size(); ++p) {
      ASSERT_TRUE(order[p] >= 0 && order[p] < columns.Count());
      EXPECT_FALSE(seen[static_cast<size_t>(order[p])]);
      seen[static_cast<size_t>(order[p])] = true;
      EXPECT_EQ(columns.Items(order[p])->Position(), p);
    }
  }
};

TEST(HeaderColumns, NewColumnsTakeTheDefaultWidthAndTheLastPosition) {
  // A fresh column gets width 50, the next free position and the default option set, and the first
  // column added becomes the main column.
  TColumnsFixture f(3);
  f.ExpectConsistent();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(f.columns.Items(i)->Width(), 50);
    EXPECT_EQ(f.columns.Items(i)->Position(), static_cast<uint32_t>(i));
    EXPECT_EQ(f.columns.Items(i)->Options().ToInt(), kDefaultColumnOptions);
  }
  EXPECT_EQ(f.layout.MainColumn(), 0);
}

TEST(HeaderColumns, SetterTable) {
  struct TCase {
    const char* name;
    std::function<void(TLazyTreeColumn&)> act;
    std::function<bool(const TLazyTreeColumn&)> check;
  };
  const std::vector<TCase> cases = {
      {"negative margin becomes 4",
       [](TLazyTreeColumn& c) {
         // Setting 9 first shows that -1 is replaced by 4, rather than ignored with the old value
         // kept.
         c.SetMargin(9);
         c.SetMargin(-1);
       },
       [](const TLazyTreeColumn& c) { return c.Margin() == 4; }},
      {"min above max becomes max, width clamped",
       [](TLazyTreeColumn& c) {
         // Max 40 comes first, then min 60: the min is lowered to the max, and the default width
         // 50 is pulled down to 40.
         c.SetMaxWidth(40);
         c.SetMinWidth(60);
       },
       [](const TLazyTreeColumn& c) {
         return c.MinWidth() == 40 && c.MaxWidth() == 40 && c.Width() == 40;
       }},
      {"position beyond the count becomes the last", [](TLazyTreeColumn& c) { c.SetPosition(99); },
       [](const TLazyTreeColumn& c) { return c.Position() == 3; }},
      {"caption alignment is used once set",
       [](TLazyTreeColumn& c) {
         // Setting the caption alignment turns on coUseCaptionAlignment and leaves the cell
         // alignment as it was; in the next case, where it is never set, the caption follows the
         // alignment.
         c.SetAlignment(TAlignment::taRightJustify);
         c.SetCaptionAlignment(TAlignment::taCenter);
       },
       [](const TLazyTreeColumn& c) {
         return c.CaptionAlignment() == TAlignment::taCenter &&
                c.Options().Contains(coUseCaptionAlignment) &&
                c.Alignment() == TAlignment::taRightJustify;
       }},
      {"caption alignment follows alignment until set",
       [](TLazyTreeColumn& c) { c.SetAlignment(TAlignment::taCenter); },
       [](const TLazyTreeColumn& c) { return c.CaptionAlignment() == TAlignment::taCenter; }},
      {"an own colour stops following the tree", [](TLazyTreeColumn& c) { c.SetColor(0x00123456); },
       [](const TLazyTreeColumn& c) {
         return c.Color() == 0x00123456 && !c.Options().Contains(coParentColor);
       }},
      {"an own reading order stops following the tree",
       [](TLazyTreeColumn& c) { c.SetBiDiMode(TBiDiMode::bdRightToLeft); },
       [](const TLazyTreeColumn& c) {
         return c.BiDiMode() == TBiDiMode::bdRightToLeft && !c.Options().Contains(coParentBidiMode);
       }},
  };
  for (const TCase& tc : cases) {
    // Each case runs on column 1 of a fresh four-column fixture, so position 3 is the last one and
    // no case's setters affect another case.
    TColumnsFixture f(4);
    TLazyTreeColumn& c = *f.columns.Items(1);
    tc.act(c);
    EXPECT_TRUE(tc.check(c)) << tc.name;
    // A change of position shifts the other columns, so the permutation is checked again after
    // every setter.
    f.ExpectConsistent();
  }
}

TEST(HeaderColumns, DeletingKeepsLayoutAndIndicesInStep) {
  TColumnsFixture f(4);
  // The texts A to D identify the columns after their indices shift.
  for (int i = 0; i < 4; ++i) f.columns.Items(i)->SetText(std::u16string(1, u'A' + i));
  // Ordered by position, D A B C is the index list {3, 0, 1, 2}.
  f.columns.Items(3)->SetPosition(0);  // shown order D A B C
  f.layout.SetSortColumn(2);
  // Removing index 0 shifts B, C and D to indices 0, 1 and 2. The sort column C goes from 2 to 1,
  // the main column passes to B at its new index 0, and the shown order D B C becomes {2, 0, 1}.
  f.columns.Delete(0);  // the main column
  f.ExpectConsistent();
  EXPECT_EQ(f.columns.Items(0)->Text(), u"B");
  EXPECT_EQ(f.layout.SortColumn(), 1);
  EXPECT_EQ(f.layout.MainColumn(), 0);  // the column that had index 1
  EXPECT_EQ(f.layout.PositionToIndex(), (std::vector<int32_t>{2, 0, 1}));
  f.columns.ClearColumns();
  f.ExpectConsistent();
  EXPECT_EQ(f.layout.MainColumn(), -1);
}

TEST(HeaderColumns, AssignCopiesValuesAndOrderAndCompares) {
  TColumnsFixture src(3);
  src.columns.Items(0)->SetText(u"\u0416ame");
  src.columns.Items(1)->SetWidth(120);
  src.columns.Items(2)->SetCaptionAlignment(TAlignment::taRightJustify);
  src.columns.Items(2)->SetColor(0x00FF00FF);
  src.columns.Items(2)->Tag = 7;
  src.columns.Items(2)->SetPosition(0);
  TColumnsFixture dst(1);
  // The destination starts with one column, so Assign must replace the count as well as copy the
  // values and the order.
  dst.columns.Assign(&src.columns);
  dst.ExpectConsistent();
  EXPECT_TRUE(dst.columns.SameColumnsAs(src.columns));
  EXPECT_EQ(dst.layout.PositionToIndex(), src.layout.PositionToIndex());
  EXPECT_EQ(dst.columns.Items(2)->CaptionAlignment(), TAlignment::taRightJustify);
  // The display name is not taken from the text: the column has text, yet its name is "Column 0".
  EXPECT_EQ(dst.columns.Items(0)->GetDisplayName(), "Column 0");

  // Each mutation changes one copied value, or the count, and SameColumnsAs must notice every one
  // of them.
  const std::vector<std::function<void(TLazyTreeColumns&)>> mutations = {
      [](TLazyTreeColumns& c) { c.Items(0)->SetHint(u"h"); },
      [](TLazyTreeColumns& c) { c.Items(1)->SetWidth(121); },
      [](TLazyTreeColumns& c) { c.Items(1)->SetPosition(0); },
      [](TLazyTreeColumns& c) { c.Items(2)->Tag = 8; },
      [](TLazyTreeColumns& c) { c.Items(2)->SetCaptionAlignment(TAlignment::taCenter); },
      [](TLazyTreeColumns& c) { c.Items(0)->SetMargin(5); },
      [](TLazyTreeColumns& c) { c.Add(); },
  };
  for (size_t i = 0; i < mutations.size(); ++i) {
    // Each mutation gets a fresh copy, so only one difference is present when SameColumnsAs is
    // asked.
    TColumnsFixture copy;
    copy.columns.Assign(&src.columns);
    mutations[i](copy.columns);
    EXPECT_FALSE(copy.columns.SameColumnsAs(src.columns)) << "mutation " << i;
  }
}

// The fitted caption belongs to painting: an unchanged text keeps it, a new
// text drops it, and copies of the column do not carry it.
TEST(HeaderColumns, FittedCaptionIsForgottenWithItsText) {
  TColumnsFixture f(1);
  TLazyTreeColumn* c = f.columns.Items(0);
  c->SetText(u"Alpha Beta");
  // StoreCaptionText keeps the line-broken form used for painting alongside the text.
  c->StoreCaptionText(u"Alpha\r\nBeta");
  c->SetText(u"Alpha Beta");
  EXPECT_EQ(c->CaptionText(), u"Alpha\r\nBeta");
  TColumnsFixture copy;
  copy.columns.Assign(&f.columns);
  EXPECT_TRUE(copy.columns.Items(0)->CaptionText().empty());
  EXPECT_EQ(copy.columns.Items(0)->Text(), u"Alpha Beta");
  c->SetText(u"Gamma");
  EXPECT_TRUE(c->CaptionText().empty());
}

// Objects to stream, stream to new objects, and back: byte for byte.
TEST(HeaderColumns, StreamRoundTripIsByteIdentical) {
  struct TCase {
    const char* name;
    std::function<void(TColumnsFixture&)> build;
  };
  const std::vector<TCase> cases = {
      {"snapshot list",
       [](TColumnsFixture& f) {
         const int widths[] = {100, 200, 200, 250};
         // Non-ASCII texts exercise the stream's string encoding as well as the widths.
         const char16_t* texts[] = {u"Nr.", u"\u65E5\u4ED8", u"Beschreibung", u"\u0394"};
         for (int i = 0; i < 4; ++i) {
           TLazyTreeColumn* c = f.columns.Add();
           c->SetWidth(widths[i]);
           c->SetText(texts[i]);
         }
       }},
      {"non-default values",
       [](TColumnsFixture& f) {
         for (int i = 0; i < 3; ++i) f.columns.Add();
         TLazyTreeColumn& c = *f.columns.Items(1);
         c.SetHint(u"hint");
         c.SetCaptionAlignment(TAlignment::taCenter);
         c.SetColor(0x00010203);
         c.SetBiDiMode(TBiDiMode::bdRightToLeft);
         c.SetImageIndex(3);
         c.SetLayout(TLTHeaderColumnLayout::blGlyphTop);
         c.SetStyle(TLazyTreeColumnStyle::vsOwnerDraw);
         c.SetMargin(7);
         c.SetSpacing(2);
         c.Tag = -5;
         c.SetMinWidth(20);
         c.SetMaxWidth(300);
         c.SetWidth(280);
         // The set arithmetic adds coAutoSpring to the current options and removes coVisible.
         c.SetOptions(c.Options() + TLTColumnOptions{coAutoSpring} - TLTColumnOptions{coVisible});
         f.columns.Items(2)->SetPosition(0);
         f.layout.DefaultWidth = 64;
       }},
      {"no columns", [](TColumnsFixture&) {}},
  };
  for (const TCase& tc : cases) {
    TColumnsFixture a;
    tc.build(a);
    THeaderRecord header;
    a.columns.ToRecord(header);
    // The columns go into a record and the record into bytes.
    const std::vector<uint8_t> first = WriteHeaderStream(header);

    TColumnsFixture b(2);  // replaced whole by the load
    // The bytes are parsed back into a record, which replaces b's two columns.
    b.columns.LoadHeaderRecord(ParseHeaderStream(first.data(), first.size()));
    b.ExpectConsistent();
    EXPECT_TRUE(b.columns.SameColumnsAs(a.columns)) << tc.name;
    // Writing over a copy of the first record means only what ToRecord writes can differ, so the
    // byte comparison checks b's columns against a's.
    THeaderRecord again = header;
    b.columns.ToRecord(again);
    EXPECT_EQ(WriteHeaderStream(again), first) << tc.name;
  }
}

}  // namespace
}  // namespace kelm::lazytree

namespace kelm::lazytree {
namespace {

using classlib::TComponent;

// Stands in for the tree: it defines "Columns" with the collection's
// reader and writer, and orders the columns after loading.
class TColumnsHost : public TComponent {
  CL_DECLARE_CLASS(TColumnsHost, TComponent)
 public:
  explicit TColumnsHost(TComponent* owner) : TComponent(owner) {}
  THeaderLayout layout;
  // This host owns the collection, which is built from the layout declared just before it.
  TLazyTreeColumns columns{this, layout};

  void DefineProperties(classlib::TFiler& filer) override {
    TComponent::DefineProperties(filer);
    // Registers the Columns property with a reader and a writer, passing as the flag whether any
    // columns exist.
    filer.DefineProperty(
        "Columns",
        [this](classlib::TReader& r) {
          // Items are read while the layout is marked as loading. A stored position can name a
          // column not yet read (in the second form case the first item has position 1), so Loaded
          // rebuilds the order once every item is in.
          layout.View.Loading = true;
          columns.ReadColumns(r);
        },
        [this](classlib::TWriter& w) { columns.WriteColumns(w); }, columns.Count() > 0);
  }
  void Loaded() override {
    TComponent::Loaded();
    layout.View.Loading = false;
    layout.RebuildPositionOrder();
  }
};

}  // namespace

CL_CLASS(TColumnsHost) {}

namespace {

using test::BinaryToText;
using test::Save;
using test::TextToBinary;

// Reads the root component from the binary form; the caller owns the result and frees it with
// classlib::Free.
TColumnsHost* Load(const std::vector<uint8_t>& bytes) {
  classlib::TResourceStream in(bytes.data(), static_cast<int64_t>(bytes.size()));
  classlib::TReader r(in);
  return static_cast<TColumnsHost*>(r.ReadRootComponent(nullptr));
}

// Wraps property lines in a collection's item and end lines, indented as the text form writes
// them.
std::string Item(const std::string& props) { return "    item\r\n" + props + "    end"; }

// The stored form, text to binary to objects to binary, byte for byte.
TEST(HeaderColumnsForm, TextFormRoundTripIsByteIdentical) {
  // The reader creates the root by its class name, so the class is registered first.
  classlib::RegisterClass(TColumnsHost::StaticClass());
  struct TCase {
    const char* name;
    std::string columns;
    std::vector<int32_t> widths;
    std::vector<int32_t> order;
  };
  // The second case lists non-default values in the order the writer emits them. Its first item
  // has position 1 and its second position 0, so the order is {1, 0}, and the second item keeps
  // the default width 50.
  const std::vector<TCase> cases = {
      {"snapshot list",
       Item("      Position = 0\r\n      Width = 100\r\n      WideText = #8470\r\n") + "\r\n" +
           Item("      Position = 1\r\n      Width = 200\r\n"
                "      WideText = #1044#1072#1090#1072\r\n") +
           "\r\n" + Item("      Position = 2\r\n      Width = 200\r\n") + "\r\n" +
           Item("      Position = 3\r\n      Width = 250\r\n"),
       {100, 200, 200, 250},
       {0, 1, 2, 3}},
      {"non-default values, shown in another order",
       Item("      Alignment = taRightJustify\r\n      BiDiMode = bdRightToLeft\r\n"
            "      CaptionAlignment = taCenter\r\n      Color = 255\r\n"
            "      ImageIndex = 2\r\n      Layout = blGlyphTop\r\n      Margin = 6\r\n"
            "      MaxWidth = 400\r\n      MinWidth = 20\r\n"
            "      Options = [coAllowClick, coEnabled, coResizable, coVisible, coFixed, "
            "coUseCaptionAlignment]\r\n"
            "      Position = 1\r\n      Spacing = 2\r\n      Style = vsOwnerDraw\r\n"
            "      Tag = 9\r\n      Width = 300\r\n      WideHint = #1087#1086#1076\r\n") +
           "\r\n" + Item("      Position = 0\r\n"),
       {300, 50},
       {1, 0}},
  };
  for (const TCase& tc : cases) {
    const std::string text =
        "object Tree: TColumnsHost\r\n  Columns = <\r\n" + tc.columns + ">\r\nend\r\n";
    const std::vector<uint8_t> binary = TextToBinary(text);
    TColumnsHost* host = Load(binary);
    ASSERT_NE(host, nullptr) << tc.name;
    // The count is asserted first so that the width loop never indexes past the end.
    ASSERT_EQ(host->columns.Count(), static_cast<int>(tc.widths.size())) << tc.name;
    for (size_t i = 0; i < tc.widths.size(); ++i)
      EXPECT_EQ(host->columns.Items(static_cast<int>(i))->Width(), tc.widths[i]) << tc.name;
    EXPECT_EQ(host->layout.PositionToIndex(), tc.order) << tc.name;
    // Saving must reproduce both the text and the bytes exactly, so every stored value and its
    // order survive the load.
    EXPECT_EQ(BinaryToText(Save(host)), text) << tc.name;
    EXPECT_EQ(Save(host), binary) << tc.name;
    classlib::Free(host);
  }
}

// An 8-bit string where a wide one is stored is taken and converted; the
// writer then stores the wide string.
TEST(HeaderColumnsForm, EightBitTextIsReadAsWideText) {
  classlib::RegisterClass(TColumnsHost::StaticClass());
  const std::string text =
      "object Tree: TColumnsHost\r\n  Columns = <\r\n" +
      Item("      Position = 0\r\n      WideText = 'Nr.'\r\n      WideHint = 'h'\r\n") +
      ">\r\nend\r\n";
  TColumnsHost* host = Load(TextToBinary(text));
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(host->columns.Items(0)->Text(), u"Nr.");
  EXPECT_EQ(host->columns.Items(0)->Hint(), u"h");
  // A wide string made of ASCII characters appears in the same quoted form in text, so the saved
  // text equals the input.
  EXPECT_EQ(BinaryToText(Save(host)), text);
  classlib::Free(host);
}

}  // namespace
}  // namespace kelm::lazytree

namespace kelm::lazytree {
namespace {

// The header object through its stream: objects to bytes to new objects
// to the same bytes; a damaged stream changes nothing.
TEST(TreeHeader, StreamRoundTripOfTheSnapshotListAndOtherSets) {
  struct TCase {
    const char* name;
    std::function<void(TLTCustomHeader&)> build;
  };
  const std::vector<TCase> cases = {
      {"snapshot list",
       [](TLTCustomHeader& h) {
         h.Layout().SetHeight(22);
         h.Layout().Options = TLTHeaderOptions{hoVisible, hoColumnResize, hoDrag};
         h.SetStyle(TLTHeaderStyle::hsXPStyle);
         const int widths[] = {100, 200, 200, 250};
         const char16_t* texts[] = {u"\u2116", u"\u0414\u0430\u0442\u0430",
                                    u"\u041E\u043F\u0438\u0441\u0430\u043D\u0438\u0435", u"\u65E5"};
         for (int i = 0; i < 4; ++i) {
           TLazyTreeColumn* c = h.Columns()->Add();
           c->SetWidth(widths[i]);
           c->SetText(texts[i]);
         }
       }},
      {"non-default header values",
       [](TLTCustomHeader& h) {
         for (int i = 0; i < 3; ++i) h.Columns()->Add();
         h.Columns()->Items(0)->SetPosition(2);
         h.Layout().SetSortColumn(1);
         h.Layout().SetMainColumn(2);
         h.Layout().AutoSizeIndex = 1;
         h.Layout().SetMinHeight(15);
         h.Layout().SetMaxHeight(40);
         h.Layout().Limits.Set(TFixedAreaLimits::MaxWidth, 60);
         h.SetBackground(0x00ABCDEF);
         h.SetSortDirection(sdDescending);
         h.SetFontValues(THeaderFontValues{0x00010203, -13, u"Tahoma", 1, 3});
         h.SetParentFont(true);
         h.SetDefaultHeight(19);
       }},
  };
  for (const TCase& tc : cases) {
    // Headers are created with classlib::New and freed at the end of each case.
    TLTCustomHeader* a = classlib::New<TLTCustomHeader>();
    tc.build(*a);
    const std::vector<uint8_t> first = a->SaveToBytes();
    TLTCustomHeader* b = classlib::New<TLTCustomHeader>();
    // b is loaded from a's bytes and must save them back unchanged.
    b->LoadFromBytes(first.data(), first.size());
    EXPECT_EQ(b->SaveToBytes(), first) << tc.name;
    EXPECT_TRUE(b->Columns()->SameColumnsAs(*a->Columns())) << tc.name;
    EXPECT_EQ(b->Layout().Height(), a->Layout().Height()) << tc.name;
    TLTCustomHeader* c = classlib::New<TLTCustomHeader>();
    // Assign must yield the same bytes as the stream round trip.
    c->Assign(a);
    EXPECT_EQ(c->SaveToBytes(), first) << tc.name;

    // Cut short: the read error, and the header as it was.
    const std::vector<uint8_t> before = c->SaveToBytes();
    // A stream three bytes short must raise EReadError.
    EXPECT_THROW(c->LoadFromBytes(first.data(), first.size() - 3), classlib::EReadError) << tc.name;
    EXPECT_EQ(c->SaveToBytes(), before) << tc.name;
    classlib::Free(a);
    classlib::Free(b);
    classlib::Free(c);
  }
}

}  // namespace
}  // namespace kelm::lazytree
