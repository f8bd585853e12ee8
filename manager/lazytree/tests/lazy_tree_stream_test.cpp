// The tree stream (goldens, old version, hostile input) and moving nodes
// within and between trees, each step checked by the invariant checker.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "classlib/streams.h"
#include "classlib/sysutils.h"
#include "lazytree/lazy_tree_error.h"
#include "lazytree/lazy_tree_view.h"
#include "lazytree/tree_transfer.h"
#include "tree_invariants.h"

namespace kelm::lazytree {
namespace {

using Bytes = std::vector<uint8_t>;
using classlib::TMemoryStream;
using classlib::TObject;
using classlib::TStream;

// Every node carries a name; the owner's chunk holds it (length byte, text).
class TNamedTree : public TLazyTreeView {
 public:
  // The root is created at once because Describe and the stream calls below start from RootNode()
  // and read its FirstChild.
  explicit TNamedTree(TObject* sender) : TLazyTreeView(sender) { CreateRootNode(); }
  // Clearing here, while the object is still a TNamedTree, lets the DoFreeNode override below run
  // and erase names. Once a base-class destructor is running, virtual calls no longer reach
  // derived overrides.
  ~TNamedTree() override { Clear(); }
  // Names are keyed by node pointer. Reading through operator[] (as Describe and DoSaveNode do)
  // inserts an empty name for any node added without one.
  std::map<PLazyNode, std::string> names;
  // DoNodeMoved appends here, one entry per reported node, in the order the tree reports them.
  std::vector<std::string> moved;
  // When left empty, every move is allowed (see DoNodeMoving).
  std::function<bool(PLazyNode)> allowMove;
  // Counts DoNodeCopied calls made with a null node. After each whole-tree load shown below this
  // ends at 1.
  int copiedNil = 0;
  std::vector<std::string> copied;
  std::function<bool(PLazyNode)> allowCopy;

  // A null parent adds at the top level, the same as AddChild(nullptr) further down.
  PLazyNode Add(PLazyNode parent, const std::string& name) {
    PLazyNode n = AddChild(parent);
    names[n] = name;
    return n;
  }
  // Pre-order "A(B,C),D".
  std::string Describe(PLazyNode parent = nullptr) {
    // Recurses into each node that has children. For A(B(C),D),E the outer loop emits "A", then
    // "(" plus "B(C),D" plus ")", then ",E".
    std::string out;
    // A null parent means the root, so the top-level nodes are listed.
    for (PLazyNode c = (parent ? parent : RootNode())->FirstChild; c; c = c->NextSibling) {
      if (!out.empty()) out += ",";
      out += names[c];
      if (c->FirstChild) out += "(" + Describe(c) + ")";
    }
    return out;
  }
  // A linear scan in pointer order of the map. It returns the first match, or nullptr when no node
  // has that name, so the callers keep names unique.
  PLazyNode Find(const std::string& name) {
    for (auto& [n, s] : names)
      if (s == name) return n;
    return nullptr;
  }

 protected:
  // An empty name writes nothing. The stream then drops the owner chunk, which saves its 8-byte
  // header plus the bytes below (see the size check after "C" is renamed to "").
  void DoSaveNode(PLazyNode node, TStream* stream) override {
    const std::string& s = names[node];
    if (s.empty()) return;
    // One length byte, then the text: "C" costs 2 bytes.
    const auto len = static_cast<uint8_t>(s.size());
    stream->WriteBuffer(&len, 1);
    stream->WriteBuffer(s.data(), len);
  }
  // Reads exactly the layout DoSaveNode wrote: the length first, then that many characters.
  void DoLoadNode(PLazyNode node, TStream* stream) override {
    uint8_t len = 0;
    stream->ReadBuffer(&len, 1);
    std::string s(len, '\0');
    stream->ReadBuffer(s.data(), len);
    names[node] = s;
  }
  // The name is erased before the base frees the node, so the map never keeps a freed pointer as a
  // key. The count check after DeleteSelectedNodes relies on this.
  void DoFreeNode(PLazyNode node) override {
    names.erase(node);
    TLazyTreeView::DoFreeNode(node);
  }
  // A null node is counted apart from the real ones; a real node's name is recorded in call order.
  void DoNodeCopied(PLazyNode node) override {
    if (!node) {
      ++copiedNil;
    } else {
      copied.push_back(names[node]);
    }
  }
  // The target is ignored. An empty allowCopy accepts every node.
  bool DoNodeCopying(PLazyNode node, PLazyNode /*target*/) override {
    return !allowCopy || allowCopy(node);
  }
  bool DoNodeMoving(PLazyNode node, PLazyNode /*target*/) override {
    return !allowMove || allowMove(node);
  }
  // TreeOfNode picks the tree that owns the reported node, so the name is looked up in that tree's
  // map and not in this one's.
  void DoNodeMoved(PLazyNode node) override {
    // Across trees the node reported is the new one, named once read.
    TNamedTree* owner = static_cast<TNamedTree*>(TreeOfNode(node));
    moved.push_back(owner->names[node]);
  }
};

// A null node saves the whole tree; a node saves that node's subtree alone.
Bytes Save(TLazyTreeView& tree, PLazyNode node = nullptr) {
  TMemoryStream m;
  tree.SaveToStream(m, node);
  return m.Bytes();
}

// The loaded tree reads straight from the vector's bytes, so those bytes must outlive the call.
void Load(TLazyTreeView& tree, const Bytes& bytes) {
  classlib::TResourceStream in(bytes.data(), static_cast<int64_t>(bytes.size()));
  tree.LoadFromStream(in);
}

// Little-endian read. The top byte is cast first because a uint8_t promotes to int, and shifting a
// value of 0x80 or more left by 24 would leave int's range.
uint32_t Le32(const Bytes& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
// Little-endian write of four bytes at offset at; the vector must already be long enough.
void Put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The help context of what loading raised; -1 for the stream's read error,
// 0 for none.
int LoadError(TLazyTreeView& tree, const Bytes& bytes) {
  // Any other exception type passes through and fails the test.
  try {
    Load(tree, bytes);
  } catch (const classlib::EReadError&) {
    return -1;
  } catch (const ELazyTreeError& e) {
    return e.HelpContext();
  }
  return 0;
}

// Two trees, each with its own sender, so moves and loads between trees can be checked on both
// sides at once.
class LazyTreeStream : public ::testing::Test {
 protected:
  TObject sender;
  TNamedTree tree{&sender};
  TObject sender2;
  TNamedTree other{&sender2};

  void Check() {
    // The checker returns an empty string when every invariant holds for that tree and sender.
    ASSERT_EQ(test::CheckTreeInvariants(tree, &sender, true), "");
    ASSERT_EQ(test::CheckTreeInvariants(other, &sender2, true), "");
  }
  // A(B(C),D),E with every node initialised.
  void Build(TNamedTree& t) {
    PLazyNode a = t.Add(nullptr, "A");
    PLazyNode b = t.Add(a, "B");
    t.Add(b, "C");
    t.Add(a, "D");
    t.Add(nullptr, "E");
    // Walks the whole tree with GetFirst/GetNext, initialising each node, so no node is saved as
    // uninitialised.
    for (PLazyNode n = t.GetFirst(); n; n = t.GetNext(n)) t.InitNode(n);
  }
};

TEST_F(LazyTreeStream, GoldensOfTheEmptyTreeAndOneLeaf) {
  // An empty tree is 16 bytes: the 12-byte header, then a 4-byte node count of 0.
  const Bytes empty = Save(tree);
  const Bytes magic = {0x45, 0x20, 0x56, 0, 0x54, 0, 2, 0, 0x20, 0, 0x46, 0x20};
  ASSERT_EQ(empty.size(), 16u);
  EXPECT_EQ(Bytes(empty.begin(), empty.begin() + 12), magic);
  EXPECT_EQ(Le32(empty, 12), 0u);

  PLazyNode leaf = tree.AddChild(nullptr);  // no name: no user chunk
  tree.InitNode(leaf);
  leaf->CheckType = ctCheckBox;
  leaf->CheckState = csCheckedNormal;
  // Transient bits are never written.
  leaf->Include(nsChecking | nsCutOrCopy | nsHeightMeasured | nsFreeNotifyRequired);
  // The states are captured with the transient bits set; the check on bytes 40 and 41 expects them
  // masked out.
  const uint16_t states = leaf->States;
  const Bytes one = Save(tree);
  leaf->Exclude(nsChecking | nsCutOrCopy | nsHeightMeasured | nsFreeNotifyRequired);
  // 49 = 16 (header and count) + 8 (anchor header) + 8 (base chunk header) + 17 (base body).
  ASSERT_EQ(one.size(), 49u);
  EXPECT_EQ(Le32(one, 12), 1u);
  EXPECT_EQ(Le32(one, 16), 1u);   // anchor
  EXPECT_EQ(Le32(one, 20), 25u);  // base chunk with its header
  EXPECT_EQ(Le32(one, 24), 2u);
  EXPECT_EQ(Le32(one, 28), 17u);
  EXPECT_EQ(Le32(one, 32), 0u);                        // children
  // Base body layout traced from these offsets: children at 32, height at 36, states at 40 and 41,
  // then Align, check state and check type one byte each, and 4 reserved bytes, making 17.
  EXPECT_EQ(Le32(one, 36), tree.DefaultNodeHeight());  // height
  EXPECT_EQ(one[40] | one[41] << 8, states & 0xDDE9);
  EXPECT_EQ(one[42], 50);  // Align
  EXPECT_EQ(one[43], csCheckedNormal);
  EXPECT_EQ(one[44], ctCheckBox);
  EXPECT_EQ(Le32(one, 45), 0u);  // reserved
}

TEST_F(LazyTreeStream, NestedTreeWithUserChunksRoundTripsIntoAnotherTree) {
  Build(tree);
  // Expanding first stores every node as expanded, so all 5 nodes are visible after the load.
  tree.FullExpand();
  const Bytes saved = Save(tree);
  Load(other, saved);
  Check();
  EXPECT_EQ(other.Describe(), "A(B(C),D),E");
  EXPECT_EQ(other.copiedNil, 1);
  EXPECT_EQ(other.VisibleNodeCount(), 5u);
  // Saving the loaded tree gives back the identical bytes, user chunks included.
  EXPECT_EQ(Save(other), saved);
  // One node's subtree alone: count 1.
  const Bytes part = Save(tree, tree.Find("B"));
  Load(other, part);
  Check();
  EXPECT_EQ(other.Describe(), "B(C)");

  // An owner chunk that writes nothing is cut off: 8 bytes less per node.
  tree.names[tree.Find("C")] = "";
  // C's chunk loses its 8-byte header, its length byte and its one character: 10 bytes.
  EXPECT_EQ(Save(tree).size(), saved.size() - 8 - 2);
}

// A saved file loads whole; a file that cannot be opened raises before
// anything is cleared.
TEST_F(LazyTreeStream, AFileLoadsLikeItsStreamAndAMissingOneChangesNothing) {
  Build(tree);
  const Bytes saved = Save(tree);
  // A file under the test temp directory, removed again before the failing load.
  const std::string path = ::testing::TempDir() + "lazytree_load_from_file.bin";
  {
    classlib::TFileStream out(classlib::Utf8ToWide(path), classlib::fmCreate);
    out.WriteBuffer(saved.data(), static_cast<int64_t>(saved.size()));
  }
  // A node already in other shows that a successful load replaces the old content.
  other.Add(nullptr, "old");
  other.LoadFromFile(classlib::Utf8ToWide(path));
  Check();
  EXPECT_EQ(other.Describe(), "A(B(C),D),E");
  EXPECT_EQ(other.copiedNil, 1);
  std::remove(path.c_str());

  // The file is gone now, so opening raises. The earlier content stays and no update is left open.
  EXPECT_THROW(other.LoadFromFile(classlib::Utf8ToWide(path)), classlib::EFOpenError);
  EXPECT_EQ(other.Describe(), "A(B(C),D),E");
  EXPECT_EQ(other.UpdateCount(), 0u);
}

TEST_F(LazyTreeStream, UninitialisedNodeRecordsNoChildren) {
  PLazyNode a = tree.Add(nullptr, "A");
  // Children are created, then the initialised flag is cleared. The save must then write a child
  // count of 0 (offset 32) and not write the three children.
  tree.SetChildCount(a, 3);  // children exist, but A was never initialised
  a->Exclude(nsInitialized);
  const Bytes saved = Save(tree);
  EXPECT_EQ(Le32(saved, 32), 0u);
  Load(other, saved);
  Check();
  EXPECT_EQ(other.RootNodeCount(), 1u);
  EXPECT_EQ(other.GetFirstNoInit()->ChildCount, 0u);
}

// A node written without its children reads back childless, so it is
// recorded neither expanded nor hiding all its children: saving what was
// loaded gives the same bytes again.
TEST_F(LazyTreeStream, NodeWithUnwrittenChildrenSavesWhatItLoadsBack) {
  PLazyNode a = tree.Add(nullptr, "A");
  tree.Add(a, "B");
  tree.SetExpanded(a, true);
  a->Exclude(nsInitialized);
  ASSERT_TRUE(a->Has(nsExpanded));
  const Bytes saved = Save(tree);
  EXPECT_EQ(Le32(saved, 32), 0u);
  // Neither expanded nor all-children-hidden may be stored for a node written childless.
  EXPECT_EQ((saved[40] | saved[41] << 8) & (nsExpanded | nsAllChildrenHidden), 0);
  Load(other, saved);
  Check();
  EXPECT_EQ(Save(other), saved);

  // The fuzzer's find: an uninitialised, expanded top node with one child.
  const Bytes found = {
      0x45, 0x20, 0x56, 0x00, 0x54, 0x00, 0x02, 0x00, 0x20, 0x00, 0x46, 0x20, 0x02, 0x00,
      0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x4e, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,
      0x3c, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0xed, 0xff, 0x9c, 0xfb, 0xfe, 0xfc,
      0xff, 0xfd, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x23, 0x00, 0x00,
      0x00, 0x02, 0x00, 0x00, 0x00, 0x11, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x12,
      0x00, 0x00, 0x00, 0x81, 0x00, 0x32, 0x25, 0x02, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00,
      0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0xcc, 0x63, 0x04, 0x01, 0x03, 0x00, 0x02, 0x00,
      0x00, 0x00, 0x01, 0x62, 0x01, 0x00, 0x00, 0x00, 0x19, 0x00, 0x00, 0x00, 0x02, 0x2b,
      0x00, 0x00, 0x11, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x12, 0x00, 0x00, 0x00,
      0x81, 0x00, 0x32, 0x02, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
  };
  // Its owner chunk is no name: trees without an owner read it.
  struct TPlainTree : TLazyTreeView {
    // Built like TNamedTree but without overrides, so no user chunk is written or read.
    explicit TPlainTree(TObject* s) : TLazyTreeView(s) { CreateRootNode(); }
    ~TPlainTree() override { Clear(); }
  };
  TPlainTree first(&sender);
  TPlainTree second(&sender2);
  Load(first, found);
  ASSERT_EQ(test::CheckTreeInvariants(first, &sender, true), "");
  // One load and save gives bytes that then reload and save unchanged: a fixed point.
  const Bytes once = Save(first);
  Load(second, once);
  ASSERT_EQ(test::CheckTreeInvariants(second, &sender2, true), "");
  EXPECT_EQ(Save(second), once);
}

TEST_F(LazyTreeStream, VersionOneReadsToTheEndVersionTwoStopsAtItsCount) {
  Build(tree);
  Bytes saved = Save(tree);
  // Byte 8 lies inside the header, and changing it does not stop the load.
  saved[8] = 0x77;  // never checked
  // Data after the stored count is left alone.
  Put32(saved, 12, 1);
  Load(other, saved);
  Check();
  EXPECT_EQ(other.Describe(), "A(B(C),D)");

  // Version 1: no count, 12-byte base body with a one-byte state.
  auto leafV1 = [](uint8_t state, uint8_t nameChar) {
    // Anchor (id 1, size filled in below), base chunk (id 2, 12 bytes), then the owner chunk (id
    // 4, 2 bytes: length 1 and the character).
    Bytes r = {1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 12, 0, 0, 0};
    // Version-1 body: children 0, height 20, the one-byte state, Align 30, check state, check
    // type.
    const Bytes body = {0, 0, 0, 0, 20, 0, 0, 0, state, 30, csCheckedNormal, ctCheckBox};
    r.insert(r.end(), body.begin(), body.end());
    const Bytes user = {4, 0, 0, 0, 2, 0, 0, 0, 1, nameChar};
    r.insert(r.end(), user.begin(), user.end());
    // The anchor size covers everything after its own 8-byte header: 38 - 8 = 30.
    Put32(r, 4, static_cast<uint32_t>(r.size() - 8));
    return r;
  };
  // The same header, but with version 1 at offset 6 and no count after it.
  Bytes v1 = {0x45, 0x20, 0x56, 0, 0x54, 0, 1, 0, 0x20, 0, 0x46, 0x20};
  for (const Bytes& r : {leafV1(0x80, 'x'), leafV1(0x00, 'y'), leafV1(0x80, 'z')})
    v1.insert(v1.end(), r.begin(), r.end());
  for (bool multi : {false, true}) {
    other.ViewOptions.MultiSelect = multi;
    Load(other, v1);
    Check();
    EXPECT_EQ(other.Describe(), "x,y,z");
    PLazyNode x = other.GetFirst();
    EXPECT_EQ(x->NodeHeight, 20);
    EXPECT_EQ(x->Align, 30);
    EXPECT_EQ(x->CheckState, csCheckedNormal);
    EXPECT_TRUE(x->Has(nsVisible));
    // x and z carry state 0x80. They count as selected only when MultiSelect is on.
    EXPECT_EQ(other.SelectedCount(), multi ? 2u : 0u);
  }
}

TEST_F(LazyTreeStream, CorruptStreamsRaiseAndLeaveWholeNodes) {
  Build(tree);
  const Bytes good = Save(tree);
  // Offsets in the good stream: A's anchor at 16, its base chunk at 24,
  // B's anchor at 24 + 8 + 17 = 49.
  struct TCase {
    const char* what;
    std::function<void(Bytes&)> mutate;
    int error;              // help context, -1 the read error
    const char* remaining;  // whole nodes left
  };
  // Failures in the header or in A leave an empty tree. Failures in E keep the whole nodes already
  // read before E.
  const TCase cases[] = {
      {"too short", [](Bytes& b) { b.resize(11); }, 2004, ""},
      {"wrong magic", [](Bytes& b) { b[2] = 0; }, 2002, ""},
      {"magic word 5", [](Bytes& b) { b[11] = 0; }, 2002, ""},
      {"version 3", [](Bytes& b) { b[6] = 3; }, 2003, ""},
      {"version 0", [](Bytes& b) { b[6] = 0; }, 2003, ""},
      {"count cut", [](Bytes& b) { b.resize(14); }, -1, ""},
      {"no anchor", [](Bytes& b) { b[16] = 7; }, 2005, ""},
      {"anchor size negative", [](Bytes& b) { Put32(b, 20, 0xFFFFFFF0u); }, 2005, ""},
      {"anchor past the end", [](Bytes& b) { Put32(b, 20, Le32(b, 20) + 1000); }, 2005, ""},
      {"inner size negative", [](Bytes& b) { Put32(b, 28, 0x80000000u); }, 2006, ""},
      {"inner past its anchor", [](Bytes& b) { Put32(b, 28, Le32(b, 28) + 4); }, 2006, ""},
      {"base body too short", [](Bytes& b) { Put32(b, 28, 3); }, 2006, ""},
      {"child count huge", [](Bytes& b) { Put32(b, 32, 0xFFFFFFFFu); }, 2006, ""},
      {"truncated in E", [](Bytes& b) { b.resize(b.size() - 3); }, 2005, "A(B(C),D)"},
      {"E's anchor missing",
       [](Bytes& b) {
         // E's anchor follows A's anchor: 16, plus A's 8-byte anchor header, plus A's anchor size.
         const size_t e = 16 + 8 + Le32(b, 20);
         b[e] = 9;
       },
       2005, "A(B(C),D)"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes b = good;
    c.mutate(b);
    // The same tree is reused for each case, so each failing load must also clear what the
    // previous case left.
    EXPECT_EQ(LoadError(other, b), c.error);
    Check();
    EXPECT_EQ(other.Describe(), c.remaining);
    // No begin-update may be left unmatched after a failure.
    EXPECT_EQ(other.UpdateCount(), 0u);
  }
  // Unknown chunks are skipped; an odd caption-like chunk ends at its end.
  Bytes extra = good;
  // Chunk id 9 with a 3-byte body is inserted at 24, inside A's anchor before its base chunk. A's
  // anchor size then grows by the 11 inserted bytes.
  const Bytes unknown = {9, 0, 0, 0, 3, 0, 0, 0, 1, 2, 3};
  extra.insert(extra.begin() + 24, unknown.begin(), unknown.end());
  Put32(extra, 20, Le32(extra, 20) + static_cast<uint32_t>(unknown.size()));
  EXPECT_EQ(LoadError(other, extra), 0);
  Check();
  EXPECT_EQ(other.Describe(), "A(B(C),D),E");
}

TEST_F(LazyTreeStream, DeepNestingIsRefusedNotRecursed) {
  // 100000 anchors, each holding a base chunk with one child.
  const int depth = 100000;
  // Header with version 2, then a count of 1: a single top-level chain.
  Bytes b = {0x45, 0x20, 0x56, 0, 0x54, 0, 2, 0, 0x20, 0, 0x46, 0x20, 1, 0, 0, 0};
  // Each record is anchor header 8 + base header 8 + body 17 = 33 bytes.
  const size_t record = 8 + 8 + 17;
  for (int i = 0; i < depth; ++i) {
    // rest is the bytes from this record to the end, so each record's chunks enclose all deeper
    // ones. For the last record, rest = 33, giving an anchor size of 25 and a base size of 17.
    const auto rest = static_cast<uint32_t>((depth - i) * record);
    Bytes r(record, 0);
    Put32(r, 0, 1);
    Put32(r, 4, rest - 8);
    Put32(r, 8, 2);
    Put32(r, 12, rest - 16);
    // Child count 1 except on the last record.
    Put32(r, 16, i + 1 < depth ? 1 : 0);
    // Offset 24 is the low byte of the states field.
    r[24] = nsInitialized;
    b.insert(b.end(), r.begin(), r.end());
  }
  // The load is refused with 2006 and nothing is kept at the top level.
  EXPECT_EQ(LoadError(other, b), 2006);
  Check();
  EXPECT_EQ(other.RootNodeCount(), 0u);
}

// ---- moving

TEST_F(LazyTreeStream, MovesInOneTreeKeepOrderInEveryMode) {
  // Only A's children (B with C, then D) move to E.
  const std::pair<TLTNodeAttachMode, const char*> children[] = {
      {amInsertBefore, "A,B(C),D,E"},
      {amInsertAfter, "A,E,B(C),D"},
      {amAddChildFirst, "A,E(B(C),D)"},
      {amAddChildLast, "A,E(B(C),D)"},
  };
  for (auto [mode, expected] : children) {
    SCOPED_TRACE(std::to_string(mode));
    tree.Clear();
    tree.moved.clear();
    Build(tree);
    // F is added under E first, so the test can see whether moved children go before or after an
    // existing child.
    if (mode == amAddChildFirst || mode == amAddChildLast) tree.Add(tree.Find("E"), "F");
    // childrenOnly true: B (with C) and D move, and A stays.
    tree.MoveNode(tree.Find("A"), tree.Find("E"), mode, true);
    Check();
    std::string want = expected;
    if (mode == amAddChildFirst) want = "A,E(B(C),D,F)";
    if (mode == amAddChildLast) want = "A,E(F,B(C),D)";
    EXPECT_EQ(tree.Describe(), want);
    // C travels inside B and is not reported on its own.
    EXPECT_EQ(tree.moved, (std::vector<std::string>{"B", "D"}));
  }
  // Whole-node moves: A with its children lands where the mode says.
  const std::pair<TLTNodeAttachMode, const char*> whole[] = {
      {amInsertBefore, "A(B(C),D),E"},
      {amInsertAfter, "E,A(B(C),D)"},
      {amAddChildFirst, "E(A(B(C),D))"},
      {amAddChildLast, "E(A(B(C),D))"},
  };
  for (auto [mode, expected] : whole) {
    tree.Clear();
    Build(tree);
    tree.MoveNode(tree.Find("A"), tree.Find("E"), mode, false);
    Check();
    EXPECT_EQ(tree.Describe(), expected);
  }
  // Onto itself: nothing; children before itself: lifted in order.
  tree.Clear();
  Build(tree);
  // A whole node onto itself changes nothing.
  tree.MoveNode(tree.Find("A"), tree.Find("A"), amAddChildFirst, false);
  EXPECT_EQ(tree.Describe(), "A(B(C),D),E");
  // Children-only onto itself with amInsertBefore lifts B and D out, in order, ahead of A.
  tree.MoveNode(tree.Find("A"), tree.Find("A"), amInsertBefore, true);
  Check();
  EXPECT_EQ(tree.Describe(), "B(C),D,A,E");
}

TEST_F(LazyTreeStream, MoveIntoOwnSubtreeRaisesAndChangesNothing) {
  Build(tree);
  for (bool childrenOnly : {false, true}) {
    try {
      // C is inside A, so with either flag the move raises 2001 and leaves the tree as it was.
      tree.MoveNode(tree.Find("A"), tree.Find("C"), amAddChildLast, childrenOnly);
      ADD_FAILURE() << "no error";
    } catch (const ELazyTreeError& e) {
      EXPECT_EQ(e.HelpContext(), 2001);
    }
    Check();
    EXPECT_EQ(tree.Describe(), "A(B(C),D),E");
  }
  // A refused move changes nothing either.
  tree.allowMove = [](PLazyNode) { return false; };
  tree.MoveNode(tree.Find("E"), tree.Find("A"), amAddChildFirst, false);
  EXPECT_EQ(tree.Describe(), "A(B(C),D),E");
  EXPECT_TRUE(tree.moved.empty());
}

TEST_F(LazyTreeStream, MovesBetweenTreesKeepOrderAndSubtrees) {
  const std::pair<TLTNodeAttachMode, const char*> cases[] = {
      {amInsertBefore, "X,B(C),D,Y(Z)"},
      {amInsertAfter, "X,Y(Z),B(C),D"},
      {amAddChildFirst, "X,Y(B(C),D,Z)"},
      {amAddChildLast, "X,Y(Z,B(C),D)"},
  };
  for (auto [mode, expected] : cases) {
    SCOPED_TRACE(std::to_string(mode));
    tree.Clear();
    other.Clear();
    tree.moved.clear();
    Build(tree);
    other.Add(nullptr, "X");
    PLazyNode y = other.Add(nullptr, "Y");
    other.Add(y, "Z");
    // A's children move into other relative to Y, and A stays behind in tree.
    tree.MoveNode(tree.Find("A"), y, mode, true);
    Check();
    EXPECT_EQ(other.Describe(), expected);
    EXPECT_EQ(tree.Describe(), "A,E");
    // Reported on the source tree, before the source nodes went.
    EXPECT_EQ(tree.moved, (std::vector<std::string>{"B", "D"}));
  }
  // The whole node, to the other tree's root (no target).
  tree.Clear();
  other.Clear();
  Build(tree);
  // A's subtree bytes before the move; after the move the same bytes must come out of other.
  const Bytes before = Save(tree, tree.Find("A"));
  other.Add(nullptr, "X");
  tree.MoveNode(tree.Find("A"), other.Find("X"), amInsertAfter, false);
  Check();
  EXPECT_EQ(other.Describe(), "X,A(B(C),D)");
  EXPECT_EQ(tree.Describe(), "E");
  EXPECT_EQ(Save(other, other.Find("A")), before);
}

// ---- transfers

Bytes TransferOf(TNamedTree& t, const std::vector<std::string>& names) {
  std::vector<PLazyNode> nodes;
  nodes.reserve(names.size());
  // The nodes keep the order of the names given; a name that is not found yields nullptr.
  for (const std::string& n : names) nodes.push_back(t.Find(n));
  TMemoryStream m;
  t.WriteTransferNodes(m, nodes);
  return m.Bytes();
}

void Insert(TNamedTree& t, const Bytes& bytes, PLazyNode target, TLTNodeAttachMode mode) {
  classlib::TResourceStream in(bytes.data(), static_cast<int64_t>(bytes.size()));
  // Reads the transfer bytes and attaches them relative to target as mode says.
  t.InsertStreamedNodes(in, target, mode, crNodeAdded);
}

TEST_F(LazyTreeStream, PastedNodesKeepTheirOrderAndSkipListedDescendants) {
  for (const char* n : {"1", "2", "3"}) tree.Add(nullptr, n);
  tree.Add(tree.Find("2"), "2a");
  // 2a travels with 2, not twice.
  const Bytes data = TransferOf(tree, {"1", "2", "2a", "3"});
  // Four names but a count of 3: 2a is skipped because its parent 2 is listed.
  EXPECT_EQ(Le32(data, 12), 3u);
  const std::pair<TLTNodeAttachMode, const char*> cases[] = {
      {amInsertBefore, "W,1,2(2a),3,X(Y)"},
      {amInsertAfter, "W,X(Y),1,2(2a),3"},
      {amAddChildFirst, "W,X(1,2(2a),3,Y)"},
      {amAddChildLast, "W,X(Y,1,2(2a),3)"},
  };
  for (auto [mode, expected] : cases) {
    SCOPED_TRACE(std::to_string(mode));
    other.Clear();
    other.copied.clear();
    other.Add(nullptr, "W");
    other.Add(other.Add(nullptr, "X"), "Y");
    Insert(other, data, other.Find("X"), mode);
    Check();
    EXPECT_EQ(other.Describe(), expected);
    EXPECT_EQ(other.copied, (std::vector<std::string>{"1", "2", "3"}));
  }
  // Refused midway: the refused node goes, and the next follows the last kept.
  other.Clear();
  other.copied.clear();
  other.Add(nullptr, "X");
  other.Add(nullptr, "Z");
  // Only node 2 is refused.
  other.allowCopy = [&](PLazyNode n) { return other.names[n] != "2"; };
  Insert(other, data, other.Find("X"), amInsertAfter);
  Check();
  // 2 and its child are dropped, and 3 is attached after 1, the last node kept.
  EXPECT_EQ(other.Describe(), "X,1,3,Z");
  EXPECT_EQ(other.copied, (std::vector<std::string>{"1", "3"}));
  // A payload failing half-way keeps the whole nodes before it.
  other.allowCopy = nullptr;
  Bytes cut = data;
  // Cutting 4 bytes breaks 3's record, so 1 and 2(2a) stay and the insert raises.
  cut.resize(cut.size() - 4);
  other.Clear();
  other.Add(nullptr, "X");
  EXPECT_THROW(Insert(other, cut, other.Find("X"), amInsertAfter), ELazyTreeError);
  Check();
  EXPECT_EQ(other.Describe(), "X,1,2(2a)");
  EXPECT_EQ(other.UpdateCount(), 0u);
}

TEST_F(LazyTreeStream, OptimizedTransferMovesFromOneTreeToAnother) {
  for (const char* n : {"1", "2", "3"}) tree.Add(nullptr, n);
  tree.Add(tree.Find("2"), "2a");
  other.Add(nullptr, "X");
  other.Add(nullptr, "Z");
  // A null target with amAddChildFirst puts 2a first at the top level, so it is left out of the
  // transfer.
  tree.MoveNode(tree.Find("2a"), nullptr, amAddChildFirst, false);  // 2a first at the top
  ASSERT_EQ(tree.Describe(), "2a,1,2,3");
  std::vector<PLazyNode> nodes = {tree.Find("1"), tree.Find("2"), tree.Find("3")};
  other.MoveTransferredNodes(tree, nodes, other.Find("X"), amInsertAfter);
  Check();
  EXPECT_EQ(other.Describe(), "X,1,2,3,Z");
  EXPECT_EQ(tree.Describe(), "2a");
  // In one tree: a node that is the target or holds it stays.
  tree.Clear();
  for (const char* n : {"1", "2", "3"}) tree.Add(nullptr, n);
  tree.Add(tree.Find("3"), "3a");
  nodes = {tree.Find("1"), tree.Find("2"), tree.Find("3")};
  // 3 holds the target 3a, so it stays; 1 and 2 go under 3a in list order.
  tree.MoveTransferredNodes(tree, nodes, tree.Find("3a"), amAddChildLast);
  Check();
  EXPECT_EQ(tree.Describe(), "3(3a(1,2))");
}

TEST_F(LazyTreeStream, DataBlocksAndReferencesAreCheckedAgainstTheirSize) {
  struct TCase {
    Bytes block;
    bool ok;
    uint32_t length;
  };
  // A block is a 4-byte little-endian length followed by at least that many bytes. Shorter input
  // fails, and trailing bytes are allowed.
  const TCase cases[] = {
      {{}, false, 0},
      {{0, 0, 0}, false, 0},
      {{0, 0, 0, 0}, true, 0},
      {{3, 0, 0, 0, 1, 2, 3}, true, 3},
      {{4, 0, 0, 0, 1, 2, 3}, false, 0},
      {{0xFF, 0xFF, 0xFF, 0xFF, 1}, false, 0},
      {{2, 0, 0, 0, 1, 2, 3, 4}, true, 2},  // GlobalSize may be larger
  };
  for (const TCase& c : cases) {
    const uint8_t* data = nullptr;
    // 99 is overwritten in every case: with 0 on failure, with the stored length on success.
    uint32_t length = 99;
    EXPECT_EQ(DecodeTreeDataBlock(c.block.data(), c.block.size(), data, length), c.ok);
    EXPECT_EQ(length, c.length);
    if (c.ok) {
      EXPECT_EQ(data, c.block.data() + 4);
    }
  }
  // The reference resolves only with the same number and the full size.
  auto ref = EncodeTreeReference(1234, other.TreeNumber());
  EXPECT_EQ(DecodeTreeReference(ref.data(), ref.size(), 1234), &other);
  EXPECT_EQ(DecodeTreeReference(ref.data(), ref.size(), 1235), nullptr);
  EXPECT_EQ(DecodeTreeReference(ref.data(), ref.size() - 1, 1234), nullptr);
  uint32_t gone = 0;
  {
    // This tree is destroyed at the closing brace, so its number no longer resolves.
    TObject s;
    TNamedTree freed(&s);
    gone = freed.TreeNumber();
    EXPECT_NE(gone, other.TreeNumber());
  }
  ref = EncodeTreeReference(1234, gone);
  EXPECT_EQ(DecodeTreeReference(ref.data(), ref.size(), 1234), nullptr);
}

TEST_F(LazyTreeStream, DeleteSelectedNodesTakesSelectedSubtreesAndRenumbers) {
  Build(tree);
  for (const char* n : {"F", "G"}) tree.Add(nullptr, n);
  tree.ViewOptions.MultiSelect = true;
  // A is selected along with its descendants C and D, so A's whole subtree goes once, together
  // with F and G.
  for (const char* n : {"C", "D", "A", "F", "G"}) tree.AddSelection(tree.Find(n));
  tree.DeleteSelectedNodes();
  // Consecutive indexes again: every group of siblings renumbered.
  Check();
  EXPECT_EQ(tree.Describe(), "E");
  EXPECT_EQ(tree.SelectedCount(), 0u);
  // Only E's name is left, because DoFreeNode erased every freed node's name.
  EXPECT_EQ(tree.names.size(), 1u);
  tree.Add(tree.Find("E"), "E1");
  tree.Add(tree.Find("E"), "E2");
  tree.Add(tree.Find("E"), "E3");
  tree.AddSelection(tree.Find("E1"));
  tree.AddSelection(tree.Find("E2"));
  tree.DeleteSelectedNodes();
  Check();
  EXPECT_EQ(tree.Describe(), "E(E3)");
  // E3 is E's only child now, so its Index is renumbered to 0.
  EXPECT_EQ(tree.Find("E3")->Index, 0u);
}

}  // namespace
}  // namespace kelm::lazytree
