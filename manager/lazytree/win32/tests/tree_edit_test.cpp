// In-place editing on a shown string tree, by real keys: the text stays
// UTF-16 both ways, Return commits once and only a change, Escape and
// focus loss, the editor's minimum width, and the refusals.
#include <gtest/gtest.h>

#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "classlib/forms.h"
#include "lazytree/lazy_string_tree.h"
#include "lazytree/lazy_tree_error.h"
#include "lazytree/string_edit_link.h"
#include "message_pump.h"
#include "tree_input_support.h"

namespace kelm::lazytree {
namespace {

using classlib::EventOf;
using classlib::New;
using test::PumpFor;
using test::PumpUntil;

// Holds each node's text and answers the tree's events from it: GetText reads the map, NewText
// records and stores a commit, and the two editor handlers either withhold a link or keep a second
// reference to the one they make.
class TCells : public TObject {
 public:
  std::map<PLazyNode, std::u16string> texts;
  // Every committed text in call order, so a test can tell no commit (empty) from exactly one.
  std::vector<std::u16string> newTexts;
  void GetText(TBaseLazyTree*, PLazyNode node, TColumnIndex, TLTTextType, std::u16string& text) {
    auto it = texts.find(node);
    // A node without an entry leaves the text as the tree passed it in.
    if (it != texts.end()) text = it->second;
  }
  void NewText(TBaseLazyTree*, PLazyNode node, TColumnIndex, const std::u16string& text) {
    newTexts.push_back(text);
    texts[node] = text;
  }
  // Leaves the tree with no editor, which EditNode must report as an ELazyTreeError.
  void NoEditor(TBaseLazyTree*, PLazyNode, TColumnIndex, PLTEditLink& link) { link.reset(); }
  std::vector<PLazyNode> focused;
  void FocusChanged(TBaseLazyTree*, PLazyNode node, TColumnIndex) { focused.push_back(node); }
  // The tree's own kind of link, a reference kept beside the tree's.
  PLTEditLink kept;
  // The same link goes both to the tree and to kept, so it lives on after the tree lets go of it.
  void KeptEditor(TBaseLazyTree*, PLazyNode, TColumnIndex, PLTEditLink& link) {
    link = kept = NewStringEditLink();
  }
};

// Sends the key through KeyInput with the flag false and then true, then pumps messages so the
// tree and its editor have acted on it before the test checks.
void Type(WORD vk) {
  input::KeyInput(vk, false);
  input::KeyInput(vk, true);
  PumpFor(40);
}

class TreeEdit : public ::testing::Test {
 protected:
  // Events and toEditable are set before the form is shown; the node height is set after. The
  // first node is focused so that F2 edits it.
  void SetUp() override {
    ui.Make();
    form = ui.form;
    tree = ui.tree;
    other = ui.other;
    tree->OnGetText = EventOf<&TCells::GetText>(&cells);
    tree->OnNewText = EventOf<&TCells::NewText>(&cells);
    tree->TreeOptions()->SetMiscOptions(tree->TreeOptions()->MiscOptions() +
                                        TLTMiscOptions{toEditable});
    ui.Show();
    tree->SetDefaultNodeHeight(20);
    // The first text holds characters outside any ANSI code page, one of them a surrogate pair, so
    // any narrowing on the way into or out of the editor would change it.
    for (const char16_t* t : {u"Ωжук → 𝄞", u"second"}) {
      nodes.push_back(tree->AddChild(nullptr));
      cells.texts[nodes.back()] = t;
    }
    tree->FocusNode(nodes[0], false);
  }
  void TearDown() override { classlib::Free(form); }
  // Null when no edit is running or the tree's link is not a string link.
  TStringEditLink* Link() { return dynamic_cast<TStringEditLink*>(tree->EditLink().get()); }
  bool Editing() { return tree->States().Contains(tsEditing); }

  TCells cells;
  input::TInputForm ui;
  classlib::TForm* form = nullptr;
  TLazyStringTree* tree = nullptr;
  classlib::TCustomEdit* other = nullptr;
  std::vector<PLazyNode> nodes;
};

TEST_F(TreeEdit, TextOutsideTheAnsiCodePageSurvivesF2AndReturnCommitsOnlyAChange) {
  const std::u16string original = cells.texts[nodes[0]];
  Type(VK_F2);
  ASSERT_TRUE(Editing());
  ASSERT_NE(Link(), nullptr);
  EXPECT_EQ(Link()->Edit->GetText(), original);
  EXPECT_EQ(GetFocus(), Link()->Edit->Handle());
  Type(VK_RETURN);
  EXPECT_FALSE(Editing());
  EXPECT_TRUE(cells.newTexts.empty()) << "an unchanged text is not stored";
  EXPECT_EQ(GetFocus(), tree->Handle());

  Type(VK_F2);
  ASSERT_TRUE(Editing());
  // Moves the caret to the end so the typed character is appended to the original text.
  Type(VK_END);
  input::UnicodeInput(u'ё');
  Type(VK_RETURN);
  EXPECT_FALSE(Editing());
  EXPECT_EQ(cells.newTexts, std::vector<std::u16string>{original + u"ё"});
}

TEST_F(TreeEdit, EscapeDropsTheEditAndFocusLossCommitsOnlyWithAutoAccept) {
  Type(VK_F2);
  input::UnicodeInput(u'x');
  Type(VK_ESCAPE);
  EXPECT_FALSE(Editing());
  EXPECT_TRUE(cells.newTexts.empty());
  EXPECT_EQ(GetFocus(), tree->Handle());

  // With toAutoAcceptEditChange, losing focus commits the edit; without it the edit is dropped. In
  // both passes the edit ends.
  for (bool accept : {true, false}) {
    cells.newTexts.clear();
    TLTStringOptions options = tree->StringOptions();
    if (accept) {
      options.Include(toAutoAcceptEditChange);
    } else {
      options.Exclude(toAutoAcceptEditChange);
    }
    tree->SetStringOptions(options);
    // The previous pass left focus on the other control, so the tree is focused again before F2.
    tree->SetFocus();
    PumpFor(20);
    Type(VK_F2);
    ASSERT_TRUE(Editing());
    input::UnicodeInput(u'y');
    other->SetFocus();
    PumpFor(30);
    EXPECT_FALSE(Editing()) << "accept " << accept;
    EXPECT_EQ(cells.newTexts.size(), accept ? 1u : 0u);
  }
  // Typing y replaced the editor's text, so the first pass committed just "y". The second pass
  // committed nothing, so that text remains.
  EXPECT_EQ(cells.texts[nodes[0]], u"y");
}

TEST_F(TreeEdit, ANarrowEditorGrowsToThirtyPixelsAwayFromItsAlignment) {
  ASSERT_TRUE(tree->EditNode(nodes[1], NoColumn));
  TStringEditLink* link = Link();
  ASSERT_NE(link, nullptr);
  // A width of 10 is below the minimum. Left-justified, the left edge stays at 50 and the right
  // edge grows to 80. Right-justified, the right edge stays at 60 and the left edge moves to 30.
  link->SetEditBounds(TRect{50, 0, 60, 20});
  EXPECT_EQ(link->GetEditBounds().left, 50);
  EXPECT_EQ(link->GetEditBounds().right, 80);
  link->Alignment = TAlignment::taRightJustify;
  link->SetEditBounds(TRect{50, 0, 60, 20});
  EXPECT_EQ(link->GetEditBounds().left, 30);
  EXPECT_EQ(link->GetEditBounds().right, 60);
  EXPECT_TRUE(tree->EndEditing());
  // After EndEditing the tree no longer holds this link.
  EXPECT_FALSE(link == Link());
}

// Editing another node focuses it as an owner would: OnFocusChanged hears
// of it; editing the focused node again moves nothing.
TEST_F(TreeEdit, EditingAnotherNodeReportsTheFocusMove) {
  tree->OnFocusChanged = EventOf<&TCells::FocusChanged>(&cells);
  ASSERT_TRUE(tree->EditNode(nodes[1], NoColumn));
  EXPECT_TRUE(tree->IsEditing());
  EXPECT_EQ(tree->FocusedNode(), nodes[1]);
  EXPECT_EQ(cells.focused, std::vector<PLazyNode>{nodes[1]});
  EXPECT_TRUE(tree->EndEditing());
  EXPECT_FALSE(tree->IsEditing());
  // nodes[1] is already focused, so no second OnFocusChanged follows.
  ASSERT_TRUE(tree->EditNode(nodes[1], NoColumn));
  EXPECT_EQ(cells.focused.size(), 1u);
  EXPECT_TRUE(tree->CancelEditing());
  EXPECT_FALSE(tree->IsEditing());
}

TEST_F(TreeEdit, EditNodeChecksItsArgumentsAndAMissingEditorIsAnError) {
  // The tree has no columns, so column 1 is out of range. -2 lies below NoColumn, and a null node
  // is refused too. Each of these fails an assertion.
  EXPECT_THROW(tree->EditNode(nodes[0], 1), classlib::EAssertionFailed);
  EXPECT_THROW(tree->EditNode(nodes[0], -2), classlib::EAssertionFailed);
  EXPECT_THROW(tree->EditNode(nullptr, NoColumn), classlib::EAssertionFailed);
  tree->OnCreateEditor = EventOf<&TCells::NoEditor>(&cells);
  try {
    tree->EditNode(nodes[0], NoColumn);
    ADD_FAILURE() << "no error";
  } catch (const ELazyTreeError& e) {
    EXPECT_EQ(e.HelpContext(), 2000);
  }
  EXPECT_FALSE(Editing());
}

// A link someone keeps outlives the tree whose edit it ran: freeing the
// tree (or its whole form) mid-edit frees the edit control, and the link
// learns it, so touching it again, and its own end, reach no freed control.
TEST_F(TreeEdit, ALinkKeptBeyondItsTreeIsToldItsEditControlWent) {
  // The second pass rebuilds the fixture. nodes is cleared first because SetUp appends to it.
  for (bool wholeForm : {false, true}) {
    SCOPED_TRACE(wholeForm ? "the form freed" : "the tree freed");
    if (wholeForm) {
      TearDown();
      nodes.clear();
      SetUp();
    }
    tree->OnCreateEditor = EventOf<&TCells::KeptEditor>(&cells);
    ASSERT_TRUE(tree->EditNode(nodes[0], NoColumn));
    auto* link = dynamic_cast<TStringEditLink*>(cells.kept.get());
    ASSERT_NE(link, nullptr);
    ASSERT_NE(link->Edit, nullptr);
    if (wholeForm) {
      classlib::Free(form);
      // Nulled so that the fixture's TearDown does not free the form a second time.
      form = nullptr;
    } else {
      classlib::Free(tree);
    }
    tree = nullptr;
    // Freeing the control cleared the link's Edit, and every call below must cope with that.
    EXPECT_EQ(link->Edit, nullptr);
    EXPECT_FALSE(link->StartEdit());
    EXPECT_FALSE(link->CommitEdit());
    EXPECT_FALSE(link->AbortEdit());
    EXPECT_EQ(link->GetEditBounds().right, 0);
    link->SetEditBounds(TRect{0, 0, 50, 20});
    classlib::TMessage m{WM_CHAR, 'x', 0, 0};
    link->ForwardMessage(m);
    // Drops the last reference to the link. The pump then runs any messages still pending for it.
    cells.kept.reset();
    PumpFor(20);
  }
}

}  // namespace
}  // namespace kelm::lazytree
