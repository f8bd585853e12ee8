// The string tree under Wine: cell texts, the cached main-column widths and
// what clears them, the stored form's extra properties, the property
// setters' reactions, the draw tree's owner queries, and the manager's
// snapshot list read from its form text.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "classlib/classdef.h"
#include "classlib/filer.h"
#include "classlib/forms.h"
#include "classlib/streams.h"
#include "classlib/textform.h"
#include "lazytree/lazy_string_tree.h"
#include "lazytree/tree_clipboard.h"
#include "message_pump.h"
#include "print_probe.h"

namespace kelm::lazytree {
namespace {

using classlib::EventOf;
using classlib::New;
using classlib::TForm;

// The owner's texts: per node and column; unlisted cells keep what they got.
class TTexts : public TObject {
 public:
  // Keyed by node and column, so one node can carry a different text in each column; a cell
  // missing from the map leaves the incoming text as the tree passed it.
  std::map<std::pair<PLazyNode, TColumnIndex>, std::u16string> cells;
  // Counts every GetText call, hits and misses alike.
  int asked = 0;
  void GetText(TBaseLazyTree*, PLazyNode node, TColumnIndex column, TLTTextType,
               std::u16string& text) {
    ++asked;
    auto it = cells.find({node, column});
    // No assignment on a miss, so the tree's default text, or whatever it put in, passes through
    // unchanged.
    if (it != cells.end()) text = it->second;
  }
  std::vector<std::u16string> newTexts;
  void NewText(TBaseLazyTree*, PLazyNode node, TColumnIndex column, const std::u16string& text) {
    // Each accepted edit is logged in order, so a test can tell which changes went through
    // OnNewText and which did not.
    newTexts.push_back(text);
    // Stored back so the next GetText returns the edited text, just as a real owner would.
    cells[{node, column}] = text;
  }
};

// The pixel width of text in a font, measured apart from the tree.
int Extent(classlib::TFont* font, const std::u16string& text) {
  // The screen DC is needed only to make a compatible memory DC, so it is released at once and the
  // measuring happens on the memory DC alone.
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  ReleaseDC(nullptr, screen);
  // The old object is kept so it can be selected back before DeleteDC; GDI expects a DC's original
  // objects back before the DC is deleted.
  HGDIOBJ old = SelectObject(dc, font->Handle());
  SIZE size{};
  GetTextExtentPoint32W(dc, reinterpret_cast<const wchar_t*>(text.data()),
                        static_cast<int>(text.size()), &size);
  SelectObject(dc, old);
  DeleteDC(dc);
  return size.cx;
}

class StringTree : public ::testing::Test {
 protected:
  // Showing the form gives the tree a real window, which hit tests, border styles and painting
  // need; the 300 by 200 bounds fix the client area the expected values rely on.
  void SetUp() override {
    form = New<TForm>(nullptr, 0);
    tree = New<TLazyStringTree>(form);
    tree->SetParent(form);
    tree->SetBounds(0, 0, 300, 200);
    form->Show();
    ASSERT_NE(tree->Handle(), nullptr);
  }
  void TearDown() override {
    // Guarded so a SetUp that failed before the form existed does not free a null pointer.
    if (form) classlib::Free(form);
  }
  // The width the tree should report for a plain cell: the measured text plus TextMargin on each
  // side, so with a margin of 4 and an extent of 30 it is 38.
  int Width(const std::u16string& text) {
    return 2 * tree->TextMargin + Extent(tree->Font(), text);
  }

  TTexts texts;
  TForm* form = nullptr;
  TLazyStringTree* tree = nullptr;
};

// The tree reserves 4 bytes per node before any node exists, placed right after the TLazyNode
// record; the root and null have no slot.
TEST_F(StringTree, CellsStartFromDefaultTextAndTheWidthSlotComesFirst) {
  EXPECT_EQ(tree->InternalDataSize(), 4u) << "reserved before any node";
  PLazyNode node = tree->AddChild(nullptr);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(tree->TextWidthSlot(node)),
            reinterpret_cast<uint8_t*>(node) + sizeof(TLazyNode));
  EXPECT_EQ(tree->TextWidthSlot(tree->RootNode()), nullptr);
  EXPECT_EQ(tree->TextWidthSlot(nullptr), nullptr);
  // With no OnGetText handler the cell shows DefaultText, and its width is measured from that
  // text.
  EXPECT_EQ(tree->GetText(node, NoColumn), u"Node") << "no handler: the default text";
  EXPECT_EQ(tree->GetNodeWidth(node, NoColumn, nullptr), Width(u"Node"));
  tree->SetDefaultText(u"");
  EXPECT_EQ(tree->GetText(node, NoColumn), u"");
  EXPECT_TRUE(tree->CellIsEmpty(node, NoColumn));
  // A null node is rejected by an assertion rather than answered with an empty string.
  EXPECT_THROW(tree->GetText(nullptr, NoColumn), classlib::EAssertionFailed);

  tree->OnGetText = EventOf<&TTexts::GetText>(&texts);
  texts.cells[{node, NoColumn}] = u"Snapshot";
  EXPECT_EQ(tree->GetText(node, NoColumn), u"Snapshot");
  EXPECT_FALSE(tree->CellIsEmpty(node, NoColumn));
  EXPECT_GT(tree->TextHeight(), 0);
  EXPECT_EQ(tree->EllipsisWidth(), Extent(tree->Font(), u"..."));
}

// Main-column widths are stored in each node's width slot, so a text change the tree is not told
// about leaves the old width in place.
TEST_F(StringTree, MainColumnWidthsAreCachedUntilSomethingClearsThem) {
  tree->OnGetText = EventOf<&TTexts::GetText>(&texts);
  tree->OnNewText = EventOf<&TTexts::NewText>(&texts);
  // Adding the node may measure it at once (the scroll range): it shows
  // "short" from the start, so that measure holds the same width.
  tree->SetDefaultText(u"short");
  PLazyNode node = tree->AddChild(nullptr);
  texts.cells[{node, NoColumn}] = u"short";
  ASSERT_EQ(tree->GetNodeWidth(node, NoColumn, nullptr), Width(u"short"));
  // The owner's text changes behind the tree's back: the cache holds.
  texts.cells[{node, NoColumn}] = u"a much longer text";
  EXPECT_EQ(tree->GetNodeWidth(node, NoColumn, nullptr), Width(u"short"));

  // Each case names one way to clear the cache, the text the owner shows afterwards, and the
  // action that does it; the width after the action must match that new text.
  struct TCase {
    const char* name;
    std::u16string text;
    std::function<void()> clear;
  };
  const std::vector<TCase> cases = {
      {"SetText", u"set through the tree",
       [&] { tree->SetText(node, NoColumn, u"set through the tree"); }},
      {"SetText inside an update", u"inside an update",
       [&] {
         tree->BeginUpdate();
         tree->SetText(node, NoColumn, u"inside an update");
         // The cache is already cleared inside BeginUpdate/EndUpdate, before the update ends.
         EXPECT_EQ(tree->GetNodeWidth(node, NoColumn, nullptr), Width(u"inside an update"));
         tree->EndUpdate();
       }},
      {"a new font", u"after a new font",
       [&] {
         texts.cells[{node, NoColumn}] = u"after a new font";
         // Only the font changes here; the new width comes from the owner's new text, which is
         // measured again only because the font change cleared the cache.
         tree->Font()->SetSize(tree->Font()->Size() + 6);
       }},
      {"re-initialising the node", u"re-initialised",
       [&] {
         texts.cells[{node, NoColumn}] = u"re-initialised";
         // Re-initialising the node clears its cached width without any call to OnNewText.
         tree->ReinitNode(node, false);
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    c.clear();
    EXPECT_EQ(tree->GetNodeWidth(node, NoColumn, nullptr), Width(c.text));
  }
  // Only the two SetText cases reach OnNewText; the font and re-initialising cases change the text
  // behind the tree's back.
  EXPECT_EQ(texts.newTexts,
            (std::vector<std::u16string>{u"set through the tree", u"inside an update"}));
}

// Only the main column, column 0 by default, uses the width slot; other columns are measured again
// on every call.
TEST_F(StringTree, ColumnsMeasureEachTimeAndAMainColumnChangeClearsTheCache) {
  tree->OnGetText = EventOf<&TTexts::GetText>(&texts);
  TLTHeader* header = tree->HeaderObject();
  header->Columns()->Add()->SetWidth(100);
  header->Columns()->Add()->SetWidth(150);
  PLazyNode node = tree->AddChild(nullptr);
  texts.cells[{node, 0}] = u"first";
  texts.cells[{node, 1}] = u"second";
  ASSERT_EQ(tree->GetNodeWidth(node, 0, nullptr), Width(u"first"));
  ASSERT_EQ(tree->GetNodeWidth(node, 1, nullptr), Width(u"second"));
  texts.cells[{node, 0}] = u"first, longer";
  texts.cells[{node, 1}] = u"second, longer";
  EXPECT_EQ(tree->GetNodeWidth(node, 1, nullptr), Width(u"second, longer")) << "not cached";
  // Column 0 still gives the width of "first" because its cached value was never cleared.
  EXPECT_EQ(tree->GetNodeWidth(node, 0, nullptr), Width(u"first")) << "the main column's cache";
  // Moving the main column away and back clears the cached widths, so column 0 is then measured
  // from its longer text.
  header->SetMainColumn(1);
  header->SetMainColumn(0);
  EXPECT_EQ(tree->GetNodeWidth(node, 0, nullptr), Width(u"first, longer"));

  node->Include(nsMultiline);
  // A multi-line node reports its column's full width, 150, whatever its text.
  EXPECT_EQ(tree->GetNodeWidth(node, 1, nullptr), 150) << "a multi-line node fills its column";
  // A long text wrapped to the 150-pixel column needs more than one line, so the computed height
  // is greater than one line of text.
  EXPECT_GT(tree->ComputeNodeHeight(nullptr, node, 1,
                                    u"a text long enough to wrap at least once "
                                    u"in a column a hundred and fifty wide"),
            tree->TextHeight());
}

// The hit test uses the same cached width, so SetText has to refresh it or a click on the new
// label would be taken as a click beside it.
TEST_F(StringTree, HitsFollowTheNewTextAfterSetText) {
  tree->OnGetText = EventOf<&TTexts::GetText>(&texts);
  tree->OnNewText = EventOf<&TTexts::NewText>(&texts);
  PLazyNode node = tree->AddChild(nullptr);
  texts.cells[{node, NoColumn}] = u"ab";
  TBaseLazyTree::THitInfo info;
  // The label starts after Margin, plus one Indent when root lines are shown.
  const int lead = tree->Margin + (tree->TreeOptions()->PaintOptions().Contains(toShowRoot)
                                       ? static_cast<int>(tree->Indent)
                                       : 0);
  // A point 20 pixels past the end of "ab": right of the label before the edit and on it after the
  // longer text is set.
  const int x = lead + Width(u"ab") + 20;
  tree->GetHitTestInfoAt(x, 5, true, info);
  EXPECT_EQ(info.HitPositions, uint32_t(TBaseLazyTree::HitOnItem | TBaseLazyTree::HitRightOfLabel));
  tree->SetText(node, NoColumn, u"a text well past the old end");
  tree->GetHitTestInfoAt(x, 5, true, info);
  EXPECT_EQ(info.HitPositions, uint32_t(TBaseLazyTree::HitOnItem | TBaseLazyTree::HitOnLabel));
}

// Writes the component and its children in the binary form format, the same bytes a stored form
// holds.
std::vector<uint8_t> Save(classlib::TComponent* root) {
  classlib::TMemoryStream m;
  classlib::TWriter w(m);
  w.WriteRootComponent(root);
  return m.Bytes();
}

// Reads binary form bytes into an existing root, so handler names and component references resolve
// against that root.
void Load(classlib::TComponent* root, const std::vector<uint8_t>& bytes) {
  classlib::TResourceStream in(bytes.data(), static_cast<int64_t>(bytes.size()));
  classlib::TReader reader(in);
  reader.ReadRootComponent(root);
}

// Converts binary form bytes to the text format, so tests can look for exact "  Name = value"
// lines with their CRLF endings.
std::string ToText(const std::vector<uint8_t>& bytes) {
  classlib::TResourceStream in(bytes.data(), static_cast<int64_t>(bytes.size()));
  classlib::TStringStream out;
  classlib::ObjectBinaryToText(in, out);
  return out.DataString();
}

// The reverse of ToText, so form text written by hand can be loaded through Load.
std::vector<uint8_t> ToBinary(const std::string& text) {
  classlib::TStringStream in(text);
  classlib::TMemoryStream out;
  classlib::ObjectTextToBinary(in, out);
  return out.Bytes();
}

TEST_F(StringTree, StoredFormKeepsDefaultTextAndReadsOldStringOptions) {
  TLazyStringTree* src = New<TLazyStringTree>(nullptr);
  std::string text = ToText(Save(src));
  // The default text "Node" counts as the default and is left out of the stored form.
  EXPECT_EQ(text.find("WideDefaultText"), std::string::npos) << "\"Node\" is not stored";
  src->SetDefaultText(u"\u0423\u0437\u0435\u043B");
  src->SetTextMargin(7);
  src->SetNodeAlignment(TBaseLazyTree::naFromTop);
  src->SetLineStyle(TBaseLazyTree::lsSolid);
  src->SetAnimationDuration(0);
  src->SelectionBlendFactor = 100;
  text = ToText(Save(src));
  for (const char* line : {"  LineStyle = lsSolid\r\n", "  AnimationDuration = 0\r\n",
                           "  SelectionBlendFactor = 100\r\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
  // A property still at its default, DragWidth here, is not written.
  EXPECT_EQ(text.find("DragWidth"), std::string::npos) << "defaults are not stored";
  EXPECT_NE(text.find("WideDefaultText"), std::string::npos) << text;
  EXPECT_NE(text.find("  TextMargin = 7\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  NodeAlignment = naFromTop\r\n"), std::string::npos) << text;
  TLazyStringTree* copy = New<TLazyStringTree>(nullptr);
  Load(copy, ToBinary(text));
  EXPECT_EQ(copy->DefaultText(), src->DefaultText());
  EXPECT_EQ(copy->TextMargin, 7);
  EXPECT_EQ(copy->NodeAlignment, TBaseLazyTree::naFromTop);
  EXPECT_EQ(copy->LineStyle(), TBaseLazyTree::lsSolid);
  EXPECT_EQ(copy->AnimationDuration(), 0u);
  EXPECT_EQ(copy->SelectionBlendFactor, 100);
  classlib::Free(copy);
  classlib::Free(src);

  // An 8-bit value and the old set of string options.
  const std::string old =
      "object T: TLazyStringTree\r\n"
      "  WideDefaultText = 'plain'\r\n"
      "  StringOptions = [soShowStaticText]\r\n"
      "end\r\n";
  copy = New<TLazyStringTree>(nullptr);
  Load(copy, ToBinary(old));
  EXPECT_EQ(copy->DefaultText(), u"plain");
  EXPECT_EQ(copy->StringOptions(), TLTStringOptions{toShowStaticText});
  classlib::Free(copy);
}

TEST_F(StringTree, HintSearchAndHotCursorFieldsAreStoredOnlyAwayFromTheirDefaults) {
  const char* names[] = {"HintMode", "HotCursor", "IncrementalSearchDirection",
                         "IncrementalSearchStart"};
  TLazyStringTree* src = New<TLazyStringTree>(nullptr);
  std::string text = ToText(Save(src));
  // With everything at its defaults, none of the four names may appear anywhere in the text.
  for (const char* name : names)
    EXPECT_EQ(text.find(name), std::string::npos) << name << " is stored at its default";
  src->HintMode = TBaseLazyTree::hmTooltip;
  src->HotCursor = classlib::crHandPoint;
  src->IncrementalSearchDirection = TBaseLazyTree::sdBackward;
  src->IncrementalSearchStart = TBaseLazyTree::ssLastHit;
  text = ToText(Save(src));
  for (const char* line : {"  HintMode = hmTooltip\r\n", "  HotCursor = crHandPoint\r\n",
                           "  IncrementalSearchDirection = sdBackward\r\n",
                           "  IncrementalSearchStart = ssLastHit\r\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
  // Loading the written text back must give the same four non-default values.
  TLazyStringTree* copy = New<TLazyStringTree>(nullptr);
  Load(copy, ToBinary(text));
  EXPECT_EQ(copy->HintMode, TBaseLazyTree::hmTooltip);
  EXPECT_EQ(copy->HotCursor, classlib::crHandPoint);
  EXPECT_EQ(copy->IncrementalSearchDirection, TBaseLazyTree::sdBackward);
  EXPECT_EQ(copy->IncrementalSearchStart, TBaseLazyTree::ssLastHit);
  classlib::Free(copy);
  classlib::Free(src);
}

// Assigning a tree takes its drag picture's kind, hint mode and hot cursor
// with the other listed settings; the search settings are not listed.
TEST_F(StringTree, AssignTakesTheDragImageKindHintModeAndHotCursor) {
  TLazyStringTree* src = New<TLazyStringTree>(nullptr);
  src->DragImageKind = diMainColumnOnly;
  src->HintMode = TBaseLazyTree::hmHintAndDefault;
  src->HotCursor = classlib::crHandPoint;
  src->IncrementalSearchDirection = TBaseLazyTree::sdBackward;
  TLazyStringTree* target = New<TLazyStringTree>(nullptr);
  target->Assign(src);
  EXPECT_EQ(target->DragImageKind, diMainColumnOnly);
  EXPECT_EQ(target->HintMode, TBaseLazyTree::hmHintAndDefault);
  EXPECT_EQ(target->HotCursor, classlib::crHandPoint);
  // The search direction is not among the settings Assign copies, so the target keeps its own
  // sdForward.
  EXPECT_EQ(target->IncrementalSearchDirection, TBaseLazyTree::sdForward);
  classlib::Free(target);
  classlib::Free(src);
}

// A RootNodeCount in the form is only noted while loading; when loading ends, the four root nodes
// must really exist, read-only or not.
TEST_F(StringTree, AStoredRootCountIsMadeWhenLoadingEndsEvenReadOnly) {
  struct TCase {
    const char* name;
    const char* misc;
  } cases[] = {
      {"plain",
       "[toAcceptOLEDrop, toFullRepaintOnResize, toInitOnSave, toToggleOnDblClick, "
       "toWheelPanning, toEditOnClick]"},
      {"read-only", "[toReadOnly, toFullRepaintOnResize]"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = std::string("object T: TLazyStringTree\r\n") +
                             "  RootNodeCount = 4\r\n" + "  TreeOptions.MiscOptions = " + c.misc +
                             "\r\n" + "end\r\n";
    TLazyStringTree* copy = New<TLazyStringTree>(nullptr);
    Load(copy, ToBinary(text));
    // The pending root-count flag must be cleared once loading is done.
    EXPECT_FALSE(copy->States().Contains(tsNeedRootCountUpdate));
    EXPECT_EQ(copy->RootNodeCount(), 4u);
    uint32_t made = 0;
    // Walks the nodes without initialising them, so the count shows nodes that exist and does not
    // create any.
    for (PLazyNode n = copy->GetFirstNoInit(); n; n = copy->GetNextNoInit(n)) ++made;
    EXPECT_EQ(made, 4u) << "real nodes, not only the count";
    // Any update opened while loading must be closed again.
    EXPECT_EQ(copy->UpdateCount(), 0u);
    classlib::Free(copy);
  }
}

// Only bsSingle gives a frame: a client edge with Ctl3D, a thin WS_BORDER without it; bsNone gives
// neither.
TEST_F(StringTree, BorderStyleAndCtl3DChooseTheWindowFrame) {
  struct TCase {
    classlib::TBorderStyle border;
    bool ctl3D;
    bool clientEdge, thinBorder;
  } cases[] = {
      {classlib::TBorderStyle::bsSingle, true, true, false},
      {classlib::TBorderStyle::bsSingle, false, false, true},
      {classlib::TBorderStyle::bsNone, true, false, false},
      {classlib::TBorderStyle::bsNone, false, false, false},
  };
  for (const TCase& c : cases) {
    // The trace is just a number unique to each case, border times 2 plus 1 for Ctl3D.
    SCOPED_TRACE(static_cast<int>(c.border) * 2 + (c.ctl3D ? 1 : 0));
    tree->SetCtl3D(c.ctl3D);
    tree->SetBorderStyle(c.border);
    // The window is recreated so the new settings go into its creation styles, which are then read
    // back from the new handle.
    tree->RecreateWnd();
    tree->HandleNeeded();
    const LONG style = GetWindowLongW(tree->Handle(), GWL_STYLE);
    const LONG exStyle = GetWindowLongW(tree->Handle(), GWL_EXSTYLE);
    EXPECT_EQ((exStyle & WS_EX_CLIENTEDGE) != 0, c.clientEdge);
    EXPECT_EQ((style & WS_BORDER) != 0, c.thinBorder);
  }
}

// Changing the node data size rebuilds every node: the count stays, but marks set on the old nodes
// are lost.
TEST_F(StringTree, NodeDataSizeRemakesTheNodes) {
  // Below -1 means -1: ask the owner (on a tree without nodes, still unasked).
  tree->SetNodeDataSizeValue(8);
  // Any value below -1 is stored as -1.
  tree->SetNodeDataSizeValue(-5);
  EXPECT_EQ(tree->NodeDataSize(), -1);
  for (int i = 0; i < 10; ++i) tree->AddChild(nullptr);
  PLazyNode first = tree->GetFirst();
  // nsSelected only marks the old first node, so finding it on any node afterwards would show that
  // node was not rebuilt.
  first->Include(nsSelected);  // a mark the fresh nodes do not have
  tree->SetNodeDataSizeValue(16);
  EXPECT_EQ(tree->NodeDataSize(), 16);
  EXPECT_EQ(tree->RootNodeCount(), 10u);
  for (PLazyNode n = tree->GetFirst(); n; n = tree->GetNextSibling(n))
    EXPECT_FALSE(n->Has(nsSelected));
}

// Records focus changes and may refuse a column.
class TFocusLog : public TObject {
 public:
  bool allow = true;
  std::vector<TColumnIndex> changed;
  // A refusal stays in place: the handler can only narrow what the tree already allows, never
  // re-allow a change it refused.
  void Changing(TBaseLazyTree*, PLazyNode, PLazyNode, TColumnIndex, TColumnIndex, bool& allowed) {
    allowed = allowed && allow;
  }
  void Changed(TBaseLazyTree*, PLazyNode, TColumnIndex column) { changed.push_back(column); }
};

TEST_F(StringTree, SettersKeepTheirRulesAndEdgeCases) {
  TCustomLazyTreeOptions* o = tree->TreeOptions();
  o->SetAnimationOptions(TLTAnimationOptions{toAnimatedToggle, toAdvancedAnimatedToggle});
  tree->SetAnimationDuration(0);
  // A duration of 0 removes only toAnimatedToggle; toAdvancedAnimatedToggle stays, and a non-zero
  // duration sets the toggle option again.
  EXPECT_EQ(o->AnimationOptions(), TLTAnimationOptions{toAdvancedAnimatedToggle})
      << "only the toggle's animation goes";
  tree->SetAnimationDuration(150);
  EXPECT_TRUE(o->AnimationOptions().Contains(toAnimatedToggle));

  // The interval is clamped to 1 through 1000: 0 becomes 1 and 5000 becomes 1000.
  tree->SetAutoScrollInterval(0);
  EXPECT_EQ(tree->AutoScrollInterval, 1u);
  tree->SetAutoScrollInterval(5000);
  EXPECT_EQ(tree->AutoScrollInterval, 1000u);

  // Custom check images: none without a list; the list's removal falls back.
  tree->SetCheckImageKind(TBaseLazyTree::ckCustom);
  // ckCustom with no custom list leaves CheckImages null.
  EXPECT_EQ(tree->CheckImages, nullptr);
  auto* custom = New<classlib::TImageList>(form);
  tree->SetCustomCheckImages(custom);
  EXPECT_EQ(tree->CheckImages, custom);
  // Freeing the custom list makes the tree forget it and fall back to the system default kind and
  // its list.
  classlib::Free(custom);
  EXPECT_EQ(tree->CustomCheckImages(), nullptr);
  EXPECT_EQ(tree->CheckImages, tree->CheckImageListFor(TBaseLazyTree::ckSystemDefault));
  EXPECT_NE(tree->CheckImages, nullptr);
  EXPECT_EQ(tree->CheckImageKind(), TBaseLazyTree::ckSystemDefault);

  auto* images = New<classlib::TImageList>(form);
  tree->SetImages(images);
  // A freed image list is removed from the tree, so Images does not keep pointing at it.
  classlib::Free(images);
  EXPECT_EQ(tree->Images, nullptr) << "a removed list is forgotten";

  // Switching the search off stops its timer.
  struct TSearchTree : TLazyStringTree {
    using TLazyStringTree::TLazyStringTree;
    // StartTimer is reached through a subclass; 60000 ms keeps the timer from firing while the
    // test runs.
    void StartSearchTimer() { StartTimer(SearchTimer, 60000); }
  };
  auto* search = New<TSearchTree>(form);
  search->SetParent(form);
  search->HandleNeeded();
  search->SetIncrementalSearch(TBaseLazyTree::isAll);
  search->StartSearchTimer();
  ASSERT_TRUE(search->TimerRunning(SearchTimer));
  // isNone stops the search timer and empties the search text.
  search->SetIncrementalSearch(TBaseLazyTree::isNone);
  EXPECT_FALSE(search->TimerRunning(SearchTimer));
  EXPECT_TRUE(search->SearchText().empty());
}

TEST_F(StringTree, FocusedColumnOnlyWhereTheFocusMayGo) {
  TLTHeader* header = tree->HeaderObject();
  for (int i = 0; i < 3; ++i) header->Columns()->Add()->SetWidth(100);
  TLazyTreeColumn* locked = header->Columns()->Items(2);
  // With coAllowFocus removed, column 2 can never become the focused column.
  locked->SetOptions(locked->Options() - TLTColumnOptions{coAllowFocus});
  TFocusLog log;
  tree->OnFocusChanging = EventOf<&TFocusLog::Changing>(&log);
  tree->OnFocusChanged = EventOf<&TFocusLog::Changed>(&log);
  tree->SetFocusedColumn(0);
  ASSERT_EQ(tree->FocusedColumn(), 0);
  log.changed.clear();
  struct TCase {
    TColumnIndex to;
    bool allow;
    TColumnIndex expected;
  } cases[] = {
      {1, true, 1},  {1, true, 1},  // unchanged: no notice
      {2, true, 1},                 // may not take the focus
      {7, true, 1},                 // no such column
      {0, false, 1},                // the handler refuses
      {0, true, 0},
  };
  // Cases run in order, each starting from the previous one's result, so the repeated move to 1
  // finds 1 already focused.
  for (const TCase& c : cases) {
    log.allow = c.allow;
    tree->SetFocusedColumn(c.to);
    EXPECT_EQ(tree->FocusedColumn(), c.expected) << c.to;
  }
  // Only real changes are reported, 0 to 1 and then 1 to 0; the repeat, the locked column, index 7
  // and the refused move report nothing.
  EXPECT_EQ(log.changed, (std::vector<TColumnIndex>{1, 0}));
}

TEST_F(StringTree, TopAndBottomNodeMoveTheView) {
  tree->SetDefaultNodeHeight(20);
  std::vector<PLazyNode> nodes(40);
  for (PLazyNode& n : nodes) n = tree->AddChild(nullptr);
  // A child of node 30, hidden while its parent is collapsed.
  PLazyNode hidden = tree->AddChild(nodes[30]);
  tree->SetTopNode(nodes[10]);
  // SetTopNode scrolls so the node's top is at y 0; SetBottomNode puts the node's bottom at the
  // client height.
  EXPECT_EQ(tree->GetDisplayRect(nodes[10], NoColumn, false).top, 0);
  tree->SetBottomNode(nodes[25]);
  EXPECT_EQ(tree->GetDisplayRect(nodes[25], NoColumn, false).bottom, tree->ClientHeight());
  // A hidden node is made visible first by expanding its parent, then scrolled to the top.
  tree->SetTopNode(hidden);
  EXPECT_TRUE(nodes[30]->Has(nsExpanded)) << "its parent opened first";
  EXPECT_EQ(tree->GetDisplayRect(hidden, NoColumn, false).top, 0);
}

// The draw tree asks its owner for widths and margins.
class TOwnerQueries : public TObject {
 public:
  // Gives 100 plus the column index, so column 2 comes out as 102 and proves the handler's value
  // is used.
  void Width(TCustomLazyDrawTree*, TCanvas*, PLazyNode, TColumnIndex column, int& width) {
    width = 100 + column;
  }
  void Margin(TCustomLazyDrawTree*, TCanvas*, PLazyNode, TColumnIndex, int kind, TPoint& margin) {
    // Returns (kind, 2 * kind), so kind 2 comes out as (2, 4).
    margin = TPoint{kind, 2 * kind};
  }
};

TEST_F(StringTree, DrawTreeAsksItsOwner) {
  auto* draw = New<TCustomLazyDrawTree>(form);
  draw->SetParent(form);
  PLazyNode node = draw->AddChild(nullptr);
  // With no handler the draw tree's width is just the two text margins and its content margin is
  // zero.
  EXPECT_EQ(draw->GetNodeWidth(node, NoColumn, nullptr), 2 * draw->TextMargin);
  EXPECT_EQ(draw->GetCellContentMargin(node, NoColumn, 1).x, 0);
  TOwnerQueries owner;
  draw->OnQueryNodeWidth = EventOf<&TOwnerQueries::Width>(&owner);
  draw->OnQueryContentMargin = EventOf<&TOwnerQueries::Margin>(&owner);
  EXPECT_EQ(draw->GetNodeWidth(node, 2, nullptr), 102);
  const TPoint m = draw->GetCellContentMargin(node, NoColumn, 2);
  EXPECT_EQ(m.x, 2);
  EXPECT_EQ(m.y, 4);
}

// The snapshot list of the manager's main window, as its form text has it.
class TSnapshotForm : public TForm {
  CL_DECLARE_CLASS(TSnapshotForm, TForm)
 public:
  using TForm::TForm;
  std::vector<std::string> calls;
  // Node data begins with the row number as a uint32, so node 3 in column 1 reads "r3c1".
  void SnapshotTreeGetText(TBaseLazyTree*, PLazyNode node, TColumnIndex column, TLTTextType type,
                           std::u16string& text) {
    // Cleared first, so text types other than ttNormal come out empty.
    text.clear();
    if (type != ttNormal) return;
    const auto* number = static_cast<const uint32_t*>(
        static_cast<TLazyStringTree*>(FindComponent("SnapshotTree"))->GetNodeData(node));
    text = u"r" + classlib::IntToStr(static_cast<int>(*number)) + u"c" + classlib::IntToStr(column);
  }
  void SnapshotTreeGetImageIndexEx(TBaseLazyTree*, PLazyNode node, TLTImageKind kind,
                                   TColumnIndex column, bool&, int& index, TCustomImageList*&) {
    // Column 0 and NoColumn (column <= 0) get image 1 for the normal and selected kinds; other
    // columns keep the index they were given.
    if ((kind == ikNormal || kind == ikSelected) && column <= 0) index = 1;
    // With evenRowsImage2 set, rows whose stored number is even switch from image 1 to image 2.
    if (index == 1 && evenRowsImage2) {
      const auto* number = static_cast<const uint32_t*>(
          static_cast<TLazyStringTree*>(FindComponent("SnapshotTree"))->GetNodeData(node));
      if (*number % 2 == 0) index = 2;
    }
  }
  bool evenRowsImage2 = false;
  // Every node carries 152 bytes of owner data after the tree's own part.
  void SnapshotTreeGetNodeDataSize(TObject*, int32_t& size) { size = 152; }
  void SnapshotTreeColumnDblClick(TBaseLazyTree*, TColumnIndex, TShiftState) {
    calls.push_back("dblclick");
  }
};

// Registers the four handlers under the names the form text gives in its On lines, so loading can
// bind those events to this form's methods.
CL_CLASS(TSnapshotForm) {
  c.Method<&TSnapshotForm::SnapshotTreeGetText>("SnapshotTreeGetText");
  c.Method<&TSnapshotForm::SnapshotTreeGetImageIndexEx>("SnapshotTreeGetImageIndexEx");
  c.Method<&TSnapshotForm::SnapshotTreeGetNodeDataSize>("SnapshotTreeGetNodeDataSize");
  c.Method<&TSnapshotForm::SnapshotTreeColumnDblClick>("SnapshotTreeColumnDblClick");
}

const char kSnapshotForm[] =
    "object SnapshotForm: TSnapshotForm\r\n"
    "  Left = 0\r\n"
    "  Top = 0\r\n"
    "  Width = 800\r\n"
    "  Height = 400\r\n"
    "  object ImageList32: TImageList\r\n"
    "    Height = 32\r\n"
    "    Width = 32\r\n"
    "  end\r\n"
    "  object SnapshotTree: TLazyStringTree\r\n"
    "    Left = 17\r\n"
    "    Top = 75\r\n"
    "    Width = 752\r\n"
    "    Height = 232\r\n"
    "    BorderStyle = bsNone\r\n"
    "    BorderWidth = 1\r\n"
    "    Colors.BorderColor = 4295680\r\n"
    "    DefaultNodeHeight = 25\r\n"
    "    Header.Height = 22\r\n"
    "    Header.Options = [hoColumnResize, hoDrag, hoVisible]\r\n"
    "    Header.Style = hsXPStyle\r\n"
    "    Images = ImageList32\r\n"
    "    TreeOptions.PaintOptions = [toShowBackground, toShowButtons, toShowDropmark, "
    "toShowRoot, toShowTreeLines, toThemeAware, toUseBlendedImages, toUseBlendedSelection, "
    "toStaticBackground]\r\n"
    "    TreeOptions.SelectionOptions = [toFullRowSelect, toRightClickSelect]\r\n"
    "    OnColumnDblClick = SnapshotTreeColumnDblClick\r\n"
    "    OnGetImageIndexEx = SnapshotTreeGetImageIndexEx\r\n"
    "    OnGetNodeDataSize = SnapshotTreeGetNodeDataSize\r\n"
    "    OnGetText = SnapshotTreeGetText\r\n"
    "    Columns = <\r\n"
    "      item\r\n"
    "        Position = 0\r\n"
    "        Width = 100\r\n"
    "      end\r\n"
    "      item\r\n"
    "        Position = 1\r\n"
    "        Width = 200\r\n"
    "      end\r\n"
    "      item\r\n"
    "        Position = 2\r\n"
    "        Width = 200\r\n"
    "      end\r\n"
    "      item\r\n"
    "        Position = 3\r\n"
    "        Width = 250\r\n"
    "      end>\r\n"
    "  end\r\n"
    "end\r\n";

TEST(SnapshotList, FormTextLoadsAndAnswersTextsAndHits) {
  // The form text names TLazyStringTree and TImageList by class, so both are registered before it
  // is read.
  RegisterLazyTreeClasses();
  classlib::RegisterClasses({classlib::TImageList::StaticClass()});
  auto* owner = New<TSnapshotForm>(nullptr, 0);
  Load(owner, ToBinary(kSnapshotForm));
  auto* tree = dynamic_cast<TLazyStringTree*>(owner->FindComponent("SnapshotTree"));
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(tree->BorderStyle(), classlib::TBorderStyle::bsNone);
  EXPECT_EQ(tree->BorderWidth(), 1);
  EXPECT_EQ(tree->DefaultNodeHeight(), 25u);
  EXPECT_EQ(tree->HeaderObject()->Height(), 22);
  EXPECT_EQ(tree->HeaderObject()->Columns()->Count(), 4);
  EXPECT_EQ(tree->HeaderObject()->Layout().Column(3).Width, 250);
  EXPECT_EQ(tree->Images, owner->FindComponent("ImageList32"));
  EXPECT_TRUE(tree->TreeOptions()->SelectionOptions().Contains(toFullRowSelect));
  // All four events must have been bound by name while the form loaded.
  ASSERT_TRUE(tree->OnGetText && tree->OnGetImageIndexEx && tree->OnGetNodeDataSize &&
              tree->OnColumnDblClick);

  owner->Show();
  ASSERT_NE(tree->Handle(), nullptr);
  std::vector<PLazyNode> nodes;
  for (uint32_t i = 1; i <= 5; ++i) {
    // Node data is written right after AddChild; GetText and GetImageIndexEx read the row number
    // from its first four bytes.
    PLazyNode n = tree->AddChild(nullptr);
    *static_cast<uint32_t*>(tree->GetNodeData(n)) = i;
    nodes.push_back(n);
  }
  // The 152 comes from the form's OnGetNodeDataSize handler.
  EXPECT_EQ(tree->NodeDataSize(), 152);
  // The width slot lies between the record and the owner's 152 bytes.
  const auto offset = static_cast<size_t>(static_cast<uint8_t*>(tree->GetNodeData(nodes[0])) -
                                          reinterpret_cast<uint8_t*>(nodes[0]));
  // The owner's data starts at least 4 bytes past the TLazyNode record, leaving room for the width
  // slot.
  EXPECT_GE(offset, sizeof(TLazyNode) + 4);
  // A node's allocation is exactly the data offset plus the owner's 152 bytes.
  EXPECT_EQ(tree->NodeAllocationSize(), offset + 152);
  EXPECT_EQ(tree->GetText(nodes[2], 1), u"r3c1");
  EXPECT_TRUE(tree->HasImage(nodes[0], ikNormal, 0));
  // The handler gives an image only in column 0, so column 2 has none.
  EXPECT_FALSE(tree->HasImage(nodes[0], ikNormal, 2));
  tree->DoColumnDblClick(0, TShiftState{});
  EXPECT_EQ(owner->calls, std::vector<std::string>{"dblclick"});

  // A point in row 3 and column 2, counted from 0: column 2 starts at 300.
  TBaseLazyTree::THitInfo info;
  // y = 3 * 25 + 5 = 80 lies in the fourth row (index 3) at 25 pixels each; x = 310 lies past 100
  // + 200, in column 2.
  tree->GetHitTestInfoAt(310, 3 * 25 + 5, true, info);
  EXPECT_EQ(info.HitNode, nodes[3]);
  EXPECT_EQ(info.HitColumn, 2);
  EXPECT_NE(info.HitPositions & TBaseLazyTree::HitOnItem, 0u);
  classlib::Free(owner);
}

// The header's image list is a reference by name, read and written back.
TEST(StringTreeForm, HeaderImagesAreStoredAsAReference) {
  RegisterLazyTreeClasses();
  classlib::RegisterClasses({classlib::TImageList::StaticClass()});
  const char form[] =
      "object SnapshotForm: TSnapshotForm\r\n"
      "  object ColumnImages: TImageList\r\n"
      "  end\r\n"
      "  object HeaderTree: TLazyStringTree\r\n"
      "    Header.Images = ColumnImages\r\n"
      "  end\r\n"
      "end\r\n";
  auto* owner = New<TSnapshotForm>(nullptr, 0);
  Load(owner, ToBinary(form));
  auto* tree = dynamic_cast<TLazyStringTree*>(owner->FindComponent("HeaderTree"));
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(tree->HeaderObject()->Images(), owner->FindComponent("ColumnImages"));
  // The saved form writes the header's list back as a reference by component name.
  EXPECT_NE(ToText(Save(owner)).find("    Header.Images = ColumnImages\r\n"), std::string::npos);
  classlib::Free(owner);
}

TEST(StringTreeForm, ClipboardFormatsAndPasteModeAreStoredAndAssigned) {
  TLazyStringTree* src = New<TLazyStringTree>(nullptr);
  src->ClipboardFormats()->Add("CSV");
  src->ClipboardFormats()->Add("Lazy Tree Data");
  src->DefaultPasteMode = amInsertBefore;
  const std::string text = ToText(Save(src));
  // A string list is stored as a bracketed list of quoted lines.
  EXPECT_NE(text.find("  ClipboardFormats.Strings = (\r\n    'CSV'\r\n    'Lazy Tree Data')\r\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("  DefaultPasteMode = amInsertBefore\r\n"), std::string::npos) << text;
  TLazyStringTree* copy = New<TLazyStringTree>(nullptr);
  Load(copy, ToBinary(text));
  EXPECT_EQ(copy->ClipboardFormats()->Text(), "CSV\r\nLazy Tree Data\r\n");
  EXPECT_EQ(copy->DefaultPasteMode, amInsertBefore);

  // Assigning copies the settings, not the format filter; a read-only
  // tree takes nothing.
  TLazyStringTree* target = New<TLazyStringTree>(nullptr);
  src->SetIndent(31);
  src->SetMargin(6);
  src->SetColor(classlib::clYellow);
  src->SetRootNodeCount(3);
  src->SetLineStyle(TBaseLazyTree::lsSolid);  // not in the list
  // A read-only target ignores Assign altogether and keeps its own Indent of 18.
  target->Options.ReadOnly = true;
  target->Assign(src);
  EXPECT_EQ(target->Indent, 18u);
  target->Options.ReadOnly = false;
  target->Assign(src);
  EXPECT_EQ(target->Indent, 31u);
  EXPECT_EQ(target->Margin, 6);
  EXPECT_EQ(target->Color(), classlib::clYellow);
  EXPECT_EQ(target->RootNodeCount(), 3u);
  EXPECT_EQ(target->DefaultPasteMode, amInsertBefore);
  // The format list is not copied, so the target's stays empty.
  EXPECT_EQ(target->ClipboardFormats()->Count(), 0);
  // LineStyle is not among the settings Assign copies, so the target keeps lsDotted.
  EXPECT_EQ(target->LineStyle(), TBaseLazyTree::lsDotted);
  for (TLazyStringTree* t : {src, copy, target}) classlib::Free(t);
}

// The list as the manager shows it: printed through WM_PRINTCLIENT, each
// row's four texts in their columns, image 1 or 2 in column 0, the
// selected row blended across all four.
TEST(SnapshotList, PaintsFourColumnsTheStateImageAndABlendedSelectedRow) {
  RegisterLazyTreeClasses();
  classlib::RegisterClasses({classlib::TImageList::StaticClass()});
  auto* owner = New<TSnapshotForm>(nullptr, 0);
  Load(owner, ToBinary(kSnapshotForm));
  // Even-numbered rows will show image 2 and odd ones image 1.
  owner->evenRowsImage2 = true;
  auto* tree = dynamic_cast<TLazyStringTree*>(owner->FindComponent("SnapshotTree"));
  ASSERT_NE(tree, nullptr);
  auto* images = dynamic_cast<classlib::TImageList*>(owner->FindComponent("ImageList32"));
  // Solid colours for images 0, 1 and 2; only 1 and 2 are expected on screen, and image 0's red is
  // not checked.
  const COLORREF imageColors[3] = {RGB(255, 0, 0), RGB(0, 160, 0), RGB(0, 0, 220)};
  for (COLORREF c : imageColors) {
    classlib::TBitmap picture;
    picture.SetSize(32, 32);
    picture.Canvas()->Brush()->SetColor(static_cast<classlib::TColor>(c));
    picture.Canvas()->FillRect(classlib::TRect{0, 0, 32, 32});
    // Each picture is filled entirely with its own colour, none of them fuchsia, so every pixel of
    // the image is painted.
    images->AddMasked(&picture, classlib::clFuchsia);
  }
  owner->Show();
  std::vector<PLazyNode> nodes;
  for (uint32_t i = 1; i <= 4; ++i) {
    PLazyNode n = tree->AddChild(nullptr);
    *static_cast<uint32_t*>(tree->GetNodeData(n)) = i;
    nodes.push_back(n);
  }
  // Row 1, the node storing 2, is the one selected.
  tree->AddSelection(nodes[1]);
  const int width = tree->ClientWidth();
  const int height = tree->ClientHeight();
  const std::vector<uint32_t> pixels = probe::PrintWindowPixels(tree->Handle(), width, height);
  auto at = [&](int x, int y) { return probe::PixelColor(pixels, width, x, y); };
  auto count = [&](COLORREF c, int left, int top, int right, int bottom) {
    int n = 0;
    for (int y = top; y < bottom; ++y)
      for (int x = left; x < right; ++x) n += at(x, y) == c ? 1 : 0;
    return n;
  };
  const COLORREF text = classlib::ColorToRGB(tree->Font()->Color());
  const COLORREF background = classlib::ColorToRGB(tree->Color());
  // The selection colour comes from the tree's colour set, with a different entry depending on
  // whether the tree has focus.
  const COLORREF selection = classlib::ColorToRGB(
      static_cast<classlib::TColor>(tree->Colors()->Color(tree->Focused() ? 3 : 6)));
  auto blended = [&](COLORREF c, COLORREF under) {
    // An even 128/256 mix of the two colours: 255 over 0 gives (255 * 128 + 128 * 0) >> 8 = 127.
    auto channel = [](int a, int b) { return (a * 128 + (256 - 128) * b) >> 8; };
    return RGB(channel(GetRValue(c), GetRValue(under)), channel(GetGValue(c), GetGValue(under)),
               channel(GetBValue(c), GetBValue(under)));
  };
  // Column edges from the widths 100, 200, 200 and 250: 0, 100, 300, 500, 750.
  const int lefts[5] = {0, 100, 300, 500, 750};
  const int row = 25;
  for (int r = 0; r < 4; ++r) {
    SCOPED_TRACE(r);
    const int top = r * row;
    // Right of the short texts: the row's background, blended when selected.
    const COLORREF expected = r == 1 ? blended(selection, background) : background;
    for (int c = 0; c < 4; ++c) {
      // Five pixels in from a column's right edge lies past the short "rNcM" text, so only the
      // row's background is expected there.
      EXPECT_EQ(at(lefts[c + 1] - 5, top + 2), expected) << "column " << c;
      // The text: ink inside the cell, right of the image in column 0 (the
      // font's colour unless selected).
      const int left = c == 0 ? lefts[0] + 4 + 18 + 32 : lefts[c];
      const int area = (lefts[c + 1] - left) * row;
      // At least one pixel in the cell must differ from the background, proving something was
      // drawn there.
      EXPECT_GT(area - count(expected, left, top, lefts[c + 1], top + row), 0) << "column " << c;
      // The font colour is checked only on unselected rows; the selected row's text may be drawn
      // in another colour.
      if (r != 1) {
        EXPECT_GT(count(text, left, top, lefts[c + 1], top + row), 0) << "column " << c;
      }
    }
    // Image 1 for odd numbers, 2 for even ones, in column 0 only (clipped
    // to the row's 25 pixels).
    const int image = (r + 1) % 2 == 0 ? 2 : 1;
    // The 32-pixel image is cut to the 25-pixel row, so up to 800 pixels can show; at least 640
    // are required.
    EXPECT_GE(count(imageColors[image], 0, top, lefts[1], top + row), 32 * 20);
    // 3 - image picks the other state image (1 gives 2, 2 gives 1), whose colour must not appear
    // anywhere in the row.
    EXPECT_EQ(count(imageColors[3 - image], 0, top, width, top + row), 0);
    EXPECT_EQ(count(imageColors[image], lefts[1], top, width, top + row), 0);
  }
  classlib::Free(owner);
}

}  // namespace
}  // namespace kelm::lazytree
