// Wide string lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "classlib/streams.h"
#include "classlib/strings.h"
#include "scene/sg_classes.h"
#include "scene/sg_wide_strings.h"
#include "tree_test_classes.h"

namespace kelm::scene {
namespace {

using Lines = std::vector<std::u16string>;

// Copies the items in index order, so a whole list can be compared with one EXPECT_EQ; an empty
// list gives an empty vector.
Lines Of(const TsgWideStrings& l) {
  Lines r;
  for (int i = 0; i < l.Count(); ++i) r.push_back(l.Get(i));
  return r;
}

// A list with its error hook and change events recorded.
struct Fixture {
  // Made with the library's allocator and released by the destructor with classlib::Free.
  TsgWideStringList* list = classlib::New<TsgWideStringList>();
  // Every message the list sends to its OnError hook, in order of arrival.
  std::vector<std::u16string> errors;
  int changing = 0, changed = 0;
  // Derives from TObject so its member functions can be bound as library events with EventOf; it
  // counts into the fixture through f.
  struct Counter : classlib::TObject {
    Fixture* f = nullptr;
    void Changing(classlib::TObject*) { ++f->changing; }
    void Changed(classlib::TObject*) { ++f->changed; }
  } counter;
  Fixture() {
    // The back pointer must be set before any change event can reach Changing or Changed, which
    // dereference it.
    counter.f = this;
    list->OnError = [this](const std::u16string& m) { errors.push_back(m); };
    list->OnChanging = classlib::EventOf<&Counter::Changing>(&counter);
    list->OnChange = classlib::EventOf<&Counter::Changed>(&counter);
  }
  ~Fixture() { classlib::Free(list); }
};

TEST(SceneWideStrings, TextSplitsAtEveryLineBreak) {
  struct {
    std::u16string text;
    Lines lines;
  } cases[] = {
      {u"a\r\nb\r\n", {u"a", u"b"}},
      {u"a\r\rb", {u"a", u"", u"b"}},
      {u"a\nb", {u"a", u"b"}},
      {u"a\n\r\nb", {u"a", u"", u"b"}},
      {u"a\x2028"
       u"b\x2029"
       u"c",
       {u"a", u"b", u"c"}},
      {std::u16string(u"a\0b", 3), {u"a", u"b"}},
      {u"a\vb\fc", {u"a", u"b", u"c"}},
      {u"", {}},
      {u"\r\n", {u""}},
      {u"a\n\n", {u"a", u""}},
  };
  Fixture f;
  // The cases show the splitting rules: CR LF is one break, a lone CR or LF is one break each (so
  // "a\r\rb" has an empty middle line), U+2028, U+2029, NUL, VT and FF also break, and a final
  // break adds no empty line ("\r\n" gives one empty line).
  for (const auto& c : cases) {
    f.list->SetTextStr(c.text);
    EXPECT_EQ(Of(*f.list), c.lines);
  }
  // GetTextStr ends every line with CR LF, the last one included.
  f.list->SetTextStr(u"x\ny");
  EXPECT_EQ(f.list->GetTextStr(), u"x\r\ny\r\n");
}

TEST(SceneWideStrings, LoadFromStreamReadsBothByteOrderMarks) {
  struct {
    const char* what;
    std::vector<uint8_t> bytes;
    Lines lines;
  } cases[] = {
      {"little-endian", {0xFF, 0xFE, 'h', 0, 'i', 0, '\n', 0, 0x3B, 0x04}, {u"hi", u"\x043B"}},
      {"big-endian", {0xFE, 0xFF, 0, 'h', 0, 'i', 0x04, 0x3B}, {u"hi\x043B"}},
      {"odd last byte", {0xFF, 0xFE, 'a', 0, 'b'}, {u"a"}},
      {"no mark", {'a', 'b', '\r', '\n', 'c'}, {u"ab", u"c"}},
      {"8-bit code page", {'c', 'a', 'f', 0xE9}, {u"caf\xE9"}},
      {"one byte", {'x'}, {u"x"}},
      {"mark only", {0xFF, 0xFE}, {}},
      {"empty", {}, {}},
  };
  // Each case's bytes are read as UTF-16 after an FF FE or FE FF mark, or one byte per character
  // without a mark. An odd trailing byte is dropped, and byte 0xE9 becomes U+00E9.
  for (const auto& c : cases) {
    Fixture f;
    // Seeded with an item so the "mark only" and "empty" cases also show that loading replaces the
    // contents instead of appending.
    f.list->Add(u"old");
    classlib::TMemoryStream m;
    if (!c.bytes.empty()) m.WriteBuffer(c.bytes.data(), static_cast<int64_t>(c.bytes.size()));
    // Rewinds after writing, or LoadFromStream would start reading at the end.
    m.SetPosition(0);
    f.list->LoadFromStream(m);
    EXPECT_EQ(Of(*f.list), c.lines) << c.what;
  }
}

TEST(SceneWideStrings, SavesUtf16WithMarkAndFilesRoundTrip) {
  Fixture f;
  f.list->SetTextStr(u"\x043F\x0440\nab");
  classlib::TMemoryStream m;
  f.list->SaveToStream(m);
  // The FF FE mark, then each code unit with its low byte first, every line including the last
  // ended by CR LF.
  const std::vector<uint8_t> want = {0xFF, 0xFE, 0x3F, 0x04, 0x40, 0x04, '\r', 0,    '\n',
                                     0,    'a',  0,    'b',  0,    '\r', 0,    '\n', 0};
  EXPECT_EQ(m.Bytes(), want);

  std::string dir = ::testing::TempDir();
  std::u16string path = classlib::Utf8ToWide(dir + "scene_wide_strings.txt");
  f.list->SaveToFile(path);
  Fixture g;
  g.list->LoadFromFile(path);
  EXPECT_EQ(Of(*g.list), Of(*f.list));
  g.list->LoadFromFile(classlib::Utf8ToWide(dir + "no_such_file.txt"));
  EXPECT_EQ(Of(*g.list), Of(*f.list));  // unchanged, nothing raised

  f.list->SetTextStr(u"caf\xE9");
  // The 8-bit save writes one byte per character with no mark, so U+00E9 becomes the single byte
  // 0xE9, followed by CR LF.
  f.list->SaveToFileAnsi(path);
  classlib::TFileStream in(path, classlib::fmOpenRead);
  std::vector<uint8_t> bytes(static_cast<size_t>(in.Size()));
  in.ReadBuffer(bytes.data(), in.Size());
  EXPECT_EQ(bytes, (std::vector<uint8_t>{'c', 'a', 'f', 0xE9, '\r', '\n'}));
}

TEST(SceneWideStrings, SortedListDuplicatesAndRefusals) {
  Fixture f;
  // The default comparison ignores case, so "Apple" sorts before "fig" and "pear".
  f.list->SetSorted(true);
  for (const char16_t* s : {u"pear", u"Apple", u"fig"}) f.list->Add(s);
  EXPECT_EQ(Of(*f.list), (Lines{u"Apple", u"fig", u"pear"}));
  // Ignore: the existing index, nothing added.
  EXPECT_EQ(f.list->Add(u"FIG"), 1);
  EXPECT_EQ(f.list->Count(), 3);
  f.list->SetDuplicates(TsgDuplicates::dupError);
  // Under dupError the duplicate is reported through the hook and still inserted, and its index is
  // returned.
  EXPECT_EQ(f.list->Add(u"fig"), 1);
  EXPECT_EQ(f.errors, (std::vector<std::u16string>{u"Doublicate string"}));
  EXPECT_EQ(f.list->Count(), 4);  // inserted anyway
  f.list->SetDuplicates(TsgDuplicates::dupAccept);
  f.list->Add(u"fig");
  EXPECT_EQ(f.list->Count(), 5);
  // Seeded with -1 so the checks show that Find itself writes the index.
  int index = -1;
  f.list->SetDuplicates(TsgDuplicates::dupIgnore);
  // The list is now Apple, fig, fig, fig, pear. "FIG" is found at 1, and "grape", which is
  // missing, would go at 4, just before pear.
  EXPECT_TRUE(f.list->Find(u"FIG", index));
  EXPECT_EQ(index, 1);  // the first of the equal strings
  EXPECT_FALSE(f.list->Find(u"grape", index));
  EXPECT_EQ(index, 4);  // insertion point

  // Insert, Put and Move are refused on a sorted list and change nothing.
  f.errors.clear();
  // A snapshot taken so the three refused calls can be shown to leave the list as it was.
  Lines before = Of(*f.list);
  f.list->Insert(0, u"zzz");
  f.list->Put(0, u"zzz");
  f.list->Move(0, 2);
  EXPECT_EQ(Of(*f.list), before);
  EXPECT_EQ(f.errors, (std::vector<std::u16string>(3, u"Sorted list error")));
}

TEST(SceneWideStrings, IndexErrorsGoToTheHook) {
  Fixture f;
  f.list->SetTextStr(u"a\nb");
  // Between them, the seven out-of-range calls below produce exactly five error reports, while the
  // reads still return null or an empty string.
  f.list->Delete(5);
  f.list->Exchange(0, 9);
  f.list->Insert(4, u"x");
  f.list->PutObject(-1, nullptr);
  EXPECT_EQ(f.list->GetObject(2), nullptr);
  EXPECT_EQ(f.list->Get(99), u"");
  EXPECT_EQ(f.list->Get(-1), u"");
  EXPECT_EQ(Of(*f.list), (Lines{u"a", u"b"}));
  EXPECT_EQ(f.errors, (std::vector<std::u16string>(5, u"List index error")));
  // Appends "c" at index 2. Move(2, 0) then takes it from the end to the front.
  f.list->Insert(2, u"c");  // Count itself is a valid insertion index
  f.list->Move(2, 0);
  EXPECT_EQ(Of(*f.list), (Lines{u"c", u"a", u"b"}));
}

TEST(SceneWideStrings, SortsCaseInsensitivelyOrByObjectDescending) {
  Fixture f;
  f.list->SetTextStr(
      u"b\nC\na\n\x00C4x\n\x00E4"
      u"a");
  // Sort orders the five items b, C, a, Äx and äa case-insensitively.
  f.list->Sort();
  // In the comparison's order (the system's on Windows places the accented
  // letters among the plain ones, ours after them): check the order itself
  // and the cases both agree on.
  Lines sorted = Of(*f.list);
  ASSERT_EQ(sorted.size(), 5u);
  for (size_t i = 1; i < sorted.size(); ++i)
    EXPECT_LE(classlib::UnicodeCompareText(sorted[i - 1], sorted[i]), 0) << i;
  auto pos = [&sorted](const std::u16string& s) {
    return std::find(sorted.begin(), sorted.end(), s) - sorted.begin();
  };
  EXPECT_LT(pos(u"a"), pos(u"b"));
  EXPECT_LT(pos(u"b"), pos(u"C"));
  // Ignoring case, both begin with the same letter, and the second letter a comes before x.
  EXPECT_LT(pos(u"\x00E4"
                u"a"),
            pos(u"\x00C4x"));
  f.list->Clear();
  // Small integers stand in as object pointers. They are only compared, never dereferenced.
  for (intptr_t v : {5, -3, 12, 0}) f.list->AddObject(u"", reinterpret_cast<classlib::TObject*>(v));
  f.list->SetSortByObject(true);
  // Sorting by object orders the pointer values as signed numbers, largest first, so -3 comes
  // last.
  f.list->Sort();
  std::vector<intptr_t> objs(static_cast<size_t>(f.list->Count()));
  for (size_t i = 0; i < objs.size(); ++i)
    objs[i] = reinterpret_cast<intptr_t>(f.list->GetObject(static_cast<int>(i)));
  EXPECT_EQ(objs, (std::vector<intptr_t>{12, 5, 0, -3}));
  // Turning Sorted on keeps the descending order by object, so FindObject searches 12, 5, 0, -3.
  // It finds 0 at 2, and 7 would be inserted at 1, between 12 and 5.
  f.list->SetSorted(true);
  int index = -1;
  EXPECT_TRUE(f.list->FindObject(0, index));
  EXPECT_EQ(index, 2);
  EXPECT_FALSE(f.list->FindObject(7, index));
  EXPECT_EQ(index, 1);
}

TEST(SceneWideStrings, UnicodeCaseInsensitiveLookupUnlessCaseSensitive) {
  Fixture f;
  // The items are an uppercase Cyrillic word, ÉTÉ, name=Value and other=x, so the lookups below
  // test case folding beyond ASCII.
  f.list->SetTextStr(u"\x041F\x0420\x0418\x0412\x0415\x0422\n\x00C9T\x00C9\nname=Value\nother=x");
  EXPECT_EQ(f.list->IndexOf(u"\x043F\x0440\x0438\x0432\x0435\x0442"), 0);
  EXPECT_EQ(f.list->IndexOf(u"\x00E9t\x00E9"), 1);
  // IndexOfName compares the part before "=", and IndexOfValue the part after it, both ignoring
  // case.
  EXPECT_EQ(f.list->IndexOfName(u"NAME"), 2);
  EXPECT_EQ(f.list->IndexOfValue(u"value"), 2);
  EXPECT_EQ(f.list->Values(u"Other"), u"x");
  EXPECT_EQ(f.list->Values(u"none"), u"");
  EXPECT_EQ(f.list->Names(2), u"name");
  // Item 0 has no "=", so it has no name.
  EXPECT_EQ(f.list->Names(0), u"");
  f.list->SetCaseSensitive(true);
  EXPECT_EQ(f.list->IndexOf(u"\x00E9t\x00E9"), -1);
  EXPECT_EQ(f.list->IndexOf(u"\x00C9T\x00C9"), 1);
  // Sorted and case-sensitive: lookups agree with the sorted order.
  f.list->SetSorted(true);
  // Each item is found at its own index, so the search agrees with the sorted order under
  // case-sensitive comparison.
  for (int i = 0; i < f.list->Count(); ++i) EXPECT_EQ(f.list->IndexOf(f.list->Get(i)), i);
}

// A sorted list is sorted again, as one change, when its comparison changes;
// setting the same comparison again changes nothing.
TEST(SceneWideStrings, ChangingTheComparisonOfASortedListSortsItAgain) {
  Fixture f;
  f.list->Add(u"b");
  f.list->Add(u"B");
  f.list->Add(u"a");
  // Ignoring case, "b" and "B" are equal and "a" sorts first.
  f.list->SetSorted(true);
  EXPECT_EQ(f.list->Get(0), u"a");
  const int changes = f.changed;
  f.list->SetCaseSensitive(true);
  // Compared case-sensitively, uppercase B (0x42) comes before lowercase a (0x61), giving B, a, b.
  EXPECT_EQ(f.list->GetTextStr(), u"B\r\na\r\nb\r\n");
  EXPECT_TRUE(f.list->Sorted());
  EXPECT_EQ(f.list->IndexOf(u"b"), 2);
  EXPECT_EQ(f.changed, changes + 1);
  f.list->SetCaseSensitive(true);
  EXPECT_EQ(f.changed, changes + 1);
}

TEST(SceneWideStrings, ChangeEventsAndCapacityGrowth) {
  Fixture f;
  f.list->Add(u"a");
  EXPECT_EQ(f.changing, 1);
  EXPECT_EQ(f.changed, 1);
  f.list->BeginUpdate();
  // Updates nest: events are held until the count returns to zero.
  f.list->BeginUpdate();
  f.list->Add(u"b");
  f.list->Add(u"c");
  f.list->EndUpdate();
  EXPECT_EQ(f.changed, 1);
  f.list->EndUpdate();
  EXPECT_EQ(f.changing, 2);  // once at the outermost begin
  EXPECT_EQ(f.changed, 2);   // once at the outermost end
  // Clear counts as one change and drops the capacity back to 0.
  f.list->Clear();
  EXPECT_EQ(f.changed, 3);
  EXPECT_EQ(f.list->GetCapacity(), 0);
  std::vector<int> capacities;
  // The capacities the test expects grow by 4 up to 12, by 16 up to 76, and then by a quarter of
  // the capacity, so 76 + 19 = 95.
  for (int i = 0; i < 80; ++i) {
    int before = f.list->GetCapacity();
    f.list->Add(u"x");
    if (f.list->GetCapacity() != before) capacities.push_back(f.list->GetCapacity());
  }
  EXPECT_EQ(capacities, (std::vector<int>{4, 8, 12, 28, 44, 60, 76, 95}));
}

TEST(SceneWideStrings, AssignsToAndFromEightBitLists) {
  Fixture f;
  auto* ansi = classlib::New<classlib::TStringList>();
  ansi->Add("one");
  ansi->AddObject("caf\xE9", ansi);
  f.list->Add(u"gone");
  // Assign replaces "gone" with the 8-bit items and their objects, widening byte 0xE9 to U+00E9.
  f.list->Assign(ansi);
  EXPECT_EQ(Of(*f.list), (Lines{u"one", u"caf\xE9"}));
  EXPECT_EQ(f.list->GetObject(1), ansi);
  EXPECT_EQ(f.changed, 2);  // the add, then one for the whole assignment
  f.list->Add(u"\x043F");
  // AssignTo narrows each item back to 8 bits; a character with no 8-bit form comes out as "?".
  f.list->AssignTo(ansi);
  EXPECT_EQ(ansi->Count(), 3);
  EXPECT_EQ(ansi->Get(1), "caf\xE9");
  EXPECT_EQ(ansi->Get(2), "?");
  Fixture g;
  g.list->Assign(f.list);
  EXPECT_EQ(Of(*g.list), Of(*f.list));
  classlib::Free(ansi);
}

TEST(SceneWideStrings, StreamsAsOneStringsProperty) {
  test::RegisterTestClasses();
  auto* obj = classlib::New<test::TTestObject>(nullptr);
  classlib::TStringStream empty;
  SaveObjectToTextStream(obj, empty);
  // A list that holds no items is left out of the text form altogether.
  EXPECT_EQ(empty.DataString().find("strings"), std::string::npos);
  obj->Lines()->SetTextStr(u"first\n\x043F\nthird");
  classlib::TMemoryStream bin;
  SaveObjectToStream(obj, bin);
  bin.SetPosition(0);
  // The loaded object is a new one, checked for its class by dynamic_cast and freed at the end.
  auto* copy = dynamic_cast<test::TTestObject*>(LoadObjectFromStream(nullptr, bin));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(Of(*copy->Lines()), Of(*obj->Lines()));
  classlib::TStringStream text;
  SaveObjectToTextStream(obj, text);
  EXPECT_NE(text.DataString().find("Lines.strings = ("), std::string::npos) << text.DataString();
  classlib::Free(copy);
  classlib::Free(obj);
}

// A list with a text form of its own: items joined and split at ";".
// Setting the text, loading and saving must go through it.
class TSemicolonList : public TsgWideStringList {
 public:
  // Joins the items with ";" and adds no separator after the last one.
  std::u16string GetTextStr() const override {
    std::u16string text;
    for (int i = 0; i < Count(); ++i) text += (i ? u";" : u"") + Get(i);
    return text;
  }
  void SetTextStr(std::u16string_view text) override {
    Clear();
    // The bound `start <= size` lets a trailing ";" yield a final empty item; empty text yields
    // one empty item.
    for (size_t start = 0; start <= text.size();) {
      // find gives npos after the last ";", and min turns that into the end of the text.
      const size_t end = std::min(text.find(u';', start), text.size());
      Add(std::u16string(text.substr(start, end - start)));
      start = end + 1;
    }
  }
};

TEST(SceneWideStrings, ADescendantsTextFormIsTheOneSetLoadedAndSaved) {
  auto* list = classlib::New<TSemicolonList>();
  // SetText goes through the override: only ";" splits, so "b\nc" stays one item.
  list->SetText(u"a;b\nc");
  EXPECT_EQ(Of(*list), (Lines{u"a", u"b\nc"}));
  classlib::TMemoryStream saved;
  // The saved bytes are the mark followed by the override's text, with no CR LF added.
  list->SaveToStream(saved);
  EXPECT_EQ(saved.Bytes(),
            (std::vector<uint8_t>{0xFF, 0xFE, 'a', 0, ';', 0, 'b', 0, '\n', 0, 'c', 0}));
  classlib::TMemoryStream in;
  const uint8_t bytes[] = {0xFF, 0xFE, 'x', 0, ';', 0, ';', 0, 'y', 0};
  in.WriteBuffer(bytes, sizeof bytes);
  in.SetPosition(0);
  // The UTF-16 text is handed to the override, so ";;" gives an empty middle item.
  list->LoadFromStream(in);
  EXPECT_EQ(Of(*list), (Lines{u"x", u"", u"y"}));
  classlib::Free(list);
}

}  // namespace
}  // namespace kelm::scene
