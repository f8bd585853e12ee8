// The export texts against small goldens built from one fixture: three
// nodes over three columns shown out of index order, texts that need
// escaping and quoting, one cell whose font OnPaintText changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lazytree/tree_export.h"

namespace kelm::lazytree {
namespace {

using Cells = std::map<int, std::u16string>;

struct TFixture : TExportHost {
  TLazyNode a{}, b{}, c{};
  std::map<PLazyNode, Cells> texts;
  std::vector<std::string> events;
  PLazyNode refuse = nullptr;
  TExportSettings settings;

  TFixture() {
    for (TLazyNode* n : {&a, &b, &c}) n->NodeHeight = 18;
    texts[&a] = {{-1, u"A & <b>"}, {0, u"A & <b>"}, {2, u"1"}, {1, u"dir"}};
    texts[&b] = {{-1, u"say \"hi\""}, {0, u"say \"hi\""}, {2, u"x,y"}, {1, u""}};
    texts[&c] = {{-1, u"line\r\nbreak"}, {0, u"line\r\nbreak"}, {2, u"\U0001F600"}, {1, u"f"}};
    settings.Font = {u"Tahoma", 8, 13, 0x000000, false, false, false};
    settings.HeaderFont = {u"Arial", 9, 12, 0x0000FF, true, false, false};
    settings.Color = 0xFFFFFF;
    settings.ButtonFaceColor = 0xD8E9EC;
    settings.HeaderHeight = 20;
    settings.Border = true;
    settings.HorzGridLines = true;
    settings.ClientWidth = 300;
    settings.MainColumn = 0;
    // Display order Name, Size, Kind; indices 0, 2, 1.
    settings.Columns = {
        {0, u"Name", 100, TAlignment::taLeftJustify, TAlignment::taLeftJustify, false, false,
         0xE0E0E0},
        {2, u"Size", 50, TAlignment::taRightJustify, TAlignment::taCenter, false, true, 0},
        {1, u"Kind", 40, TAlignment::taLeftJustify, TAlignment::taRightJustify, true, true, 0},
    };
  }
  std::vector<TExportNode> Nodes() { return {{&a, 0}, {&b, 1}, {&c, 0}}; }

  std::u16string CellText(PLazyNode node, int column) override { return texts[node][column]; }
  TExportFont CellFont(PLazyNode node, int column, const TExportFont& treeFont,
                       bool& changed) override {
    changed = node == &b && column == 0;
    if (!changed) return treeFont;
    return {u"Tahoma", -11, 15, 0xFF0000, true, false, false};
  }
  void BeforeHeader(TLTExportType) override { events.push_back("header"); }
  void AfterHeader(TLTExportType) override { events.push_back("/header"); }
  void BeforeColumn(TLTExportType, int column) override {
    events.push_back("col" + std::to_string(column));
  }
  void AfterColumn(TLTExportType, int column) override {
    events.push_back("/col" + std::to_string(column));
  }
  bool BeforeNode(TLTExportType type, PLazyNode node) override {
    events.push_back(std::to_string(type) + ":" + Name(node));
    return node != refuse;
  }
  void AfterNode(TLTExportType type, PLazyNode node) override {
    events.push_back("/" + std::to_string(type) + ":" + Name(node));
  }
  std::string Name(PLazyNode node) { return node == &a ? "a" : node == &b ? "b" : "c"; }
};

// The fixture with the font OnPaintText gives node b's main cell chosen.
struct TCellFontFixture : TFixture {
  TExportFont cellFont;
  TExportFont CellFont(PLazyNode node, int column, const TExportFont& treeFont,
                       bool& changed) override {
    changed = node == &b && column == 0;
    return changed ? cellFont : treeFont;
  }
};

TEST(TreeExport, Utf8AndClipboardHtml) {
  EXPECT_EQ(EncodeUtf8(u"a\u00E9\u20AC\U0001F600"), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  // Lone surrogates (high at the end, low alone, high before a letter) go.
  EXPECT_EQ(EncodeUtf8(std::u16string{u'x', 0xDC00, u'y', 0xD800, u'z', 0xD801}), "xyz");

  std::string s = "<table></table>";
  const size_t length = s.size();
  WrapClipboardHtml(s);
  EXPECT_EQ(s.substr(0, 97),
            "Version:1.0\r\nStartHTML:00000097\r\nEndHTML:00000316\r\n"
            "StartFragment:00000269\r\nEndFragment:00000284\r\n");
  EXPECT_EQ(s.size(), length + 301);
  // The offsets point at the document, the fragment and the fragment's end.
  EXPECT_EQ(s.substr(97, 9), "<!DOCTYPE");
  EXPECT_EQ(s.substr(269 - 20, 20), "<!--StartFragment-->");
  EXPECT_EQ(s.substr(269, length), "<table></table>");
  EXPECT_EQ(s.substr(269 + length, 18), "<!--EndFragment-->");
}

TEST(TreeExport, HtmlGolden) {
  TFixture f;
  const std::string html = ExportHtml(f.Nodes(), f.settings, f, u"T<1>");
  const std::string expected =
      "<META http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">"
      "<style type=\"text/css\">\r\n"
      ".default{font: 8pt \"Tahoma\";color:#000000;}\r\n"
      ".header{font: bold 9pt \"Arial\";color:#FF0000;}\r\n"
      ".noborder{border-style:dotted; border-bottom:1px dotted;border-left:0;border-right:0; "
      "border-top:0;"
      "padding-left:4px;padding-right:4px;}\r\n"
      ".normalborder {border-top:none; border-left:none; vertical-align:top;border-right:none;"
      "border-bottom:1px dotted;padding-left:4px;padding-right:4px;}</style>\r\n"
      "<table class=\"default\" bgcolor=#FFFFFF caption=\"T&lt;1&gt;\" border=\"1\" frame=box "
      "cellspacing=\"0\" cellpadding=4>\r\n"
      "<tr class=\"header\" style=\"padding-left:4px;padding-right:4px;\">\r\n"
      "<th height=\"20px\" align=left colspan=\"2\" bgcolor=#ECE9D8 width=\"100px\">Name</th>"
      "<th height=\"20px\" align=center bgcolor=#ECE9D8 width=\"50px\">Size</th>"
      "<th height=\"20px\" dir=\"rtl\" align=left bgcolor=#ECE9D8 width=\"40px\">Kind</th>"
      "</tr>\r\n"
      " <tr class=\"default\">\r\n"
      " <td class=\"normalborder\"  height=\"18px\" align=left colspan=\"2\" bgcolor=#E0E0E0>"
      "A &amp; &lt;b&gt;</td>"
      " <td class=\"normalborder\"  height=\"18px\" align=right>1</td>"
      " <td class=\"normalborder\"  height=\"18px\" dir=\"rtl\" align=right>dir</td>"
      " </tr>\r\n"
      " <tr class=\"default\">\r\n"
      "<td class=\"noborder\" width=\"18\" height=\"18px\" bgcolor=#E0E0E0>&nbsp;</td>"
      " <td class=\"normalborder\"  style=\"font: bold 15px &quot;Tahoma&quot;;color:#0000FF;\""
      " height=\"18px\" align=left bgcolor=#E0E0E0>say &quot;hi&quot;</td>"
      " <td class=\"normalborder\"  height=\"18px\" align=right>x,y</td>"
      " <td class=\"normalborder\"  height=\"18px\" dir=\"rtl\" align=right></td>"
      " </tr>\r\n"
      " <tr class=\"default\">\r\n"
      " <td class=\"normalborder\"  height=\"18px\" align=left colspan=\"2\" bgcolor=#E0E0E0>"
      "line\r\nbreak</td>"
      " <td class=\"normalborder\"  height=\"18px\" align=right>\xF0\x9F\x98\x80</td>"
      " <td class=\"normalborder\"  height=\"18px\" dir=\"rtl\" align=right>f</td>"
      " </tr>\r\n"
      "</table>";
  EXPECT_EQ(html, expected);
  EXPECT_EQ(f.events,
            (std::vector<std::string>{"header", "col0", "/col0", "col2", "/col2", "col1", "/col1",
                                      "/header", "1:a", "/1:a", "1:b", "/1:b", "1:c", "/1:c"}));
}

// The start tags named tag as HTML readers tokenize them: an attribute's
// name runs to a blank, "/", ">" or "="; its value is quoted with " or '
// up to the same quote, or unquoted up to a blank or ">"; entities in the
// value stand for their characters.
struct THtmlTag {
  std::vector<std::pair<std::string, std::string>> Attributes;
  const std::string* Find(const std::string& name) const {
    for (const auto& [n, v] : Attributes)
      if (n == name) return &v;
    return nullptr;
  }
};

std::string DecodeEntities(std::string_view s) {
  static const std::pair<std::string_view, char> kEntities[] = {
      {"&quot;", '"'}, {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&#39;", '\''}};
  std::string out;
  for (size_t i = 0; i < s.size();) {
    bool replaced = false;
    for (const auto& [entity, c] : kEntities)
      if (s.substr(i, entity.size()) == entity) {
        out += c;
        i += entity.size();
        replaced = true;
        break;
      }
    if (!replaced) out += s[i++];
  }
  return out;
}

std::vector<THtmlTag> StartTags(std::string_view html, std::string_view tag) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; };
  std::vector<THtmlTag> tags;
  const std::string open = "<" + std::string(tag);
  for (size_t at = html.find(open); at != std::string_view::npos; at = html.find(open, at + 1)) {
    size_t i = at + open.size();
    if (i >= html.size() || !(blank(html[i]) || html[i] == '>')) continue;
    THtmlTag t;
    while (i < html.size() && html[i] != '>') {
      if (blank(html[i]) || html[i] == '/') {
        ++i;
        continue;
      }
      const size_t nameStart = i;
      while (i < html.size() && !blank(html[i]) && html[i] != '/' && html[i] != '>' &&
             (html[i] != '=' || i == nameStart))
        ++i;
      std::string name(html.substr(nameStart, i - nameStart));
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      size_t j = i;
      while (j < html.size() && blank(html[j])) ++j;
      std::string value;
      if (j < html.size() && html[j] == '=') {
        i = j + 1;
        while (i < html.size() && blank(html[i])) ++i;
        if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
          const size_t close = html.find(html[i], i + 1);
          const size_t end = close == std::string_view::npos ? html.size() : close;
          value = DecodeEntities(html.substr(i + 1, end - i - 1));
          i = std::min(end + 1, html.size());
        } else {
          const size_t start = i;
          while (i < html.size() && !blank(html[i]) && html[i] != '>') ++i;
          value = DecodeEntities(html.substr(start, i - start));
        }
      }
      t.Attributes.emplace_back(std::move(name), std::move(value));
    }
    tags.push_back(std::move(t));
  }
  return tags;
}

// A style attribute's declarations as CSS readers take them: "name:
// value" pairs separated by ";" outside quotes (where a backslash escapes
// the next character); a name is letters and
// hyphens (anything else, a brace among them, makes the declaration
// one a reader drops, listed under its raw name).
std::vector<std::pair<std::string, std::string>> Declarations(std::string_view style) {
  auto trim = [](std::string_view v) {
    while (!v.empty() && std::isspace(static_cast<unsigned char>(v.front()))) v.remove_prefix(1);
    while (!v.empty() && std::isspace(static_cast<unsigned char>(v.back()))) v.remove_suffix(1);
    return std::string(v);
  };
  std::vector<std::pair<std::string, std::string>> out;
  char quote = 0;
  size_t start = 0;
  for (size_t i = 0; i <= style.size(); ++i) {
    const char c = i < style.size() ? style[i] : ';';
    if (quote) {
      if (c == '\\')
        ++i;  // an escaped character, a quote among them
      else if (c == quote)
        quote = 0;
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
      continue;
    }
    if (c != ';') continue;
    const std::string_view d = style.substr(start, i - start);
    start = i + 1;
    if (trim(d).empty()) continue;
    const size_t colon = d.find(':');
    out.emplace_back(trim(d.substr(0, colon)),
                     colon == std::string_view::npos ? "" : trim(d.substr(colon + 1)));
  }
  return out;
}

bool IsPropertyName(const std::string& name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return std::islower(static_cast<unsigned char>(c)) || c == '-';
  });
}

TEST(TreeExport, HtmlReadersSeeEveryAttributeWhole) {
  TFixture f;
  const std::string html = ExportHtml(f.Nodes(), f.settings, f, u"T\"<1>");
  const std::set<std::string> known = {"class", "style", "height",  "width",
                                       "align", "dir",   "colspan", "bgcolor"};
  int styled = 0;
  for (const char* tag : {"td", "th"})
    for (const THtmlTag& t : StartTags(html, tag)) {
      for (const auto& [name, value] : t.Attributes)
        EXPECT_EQ(known.count(name), 1U) << tag << ": a stray attribute \"" << name << "\"";
      if (const std::string* style = t.Find("style")) {
        ++styled;
        // The changed font's inline style: declarations a reader keeps,
        // bold face and colour among them.
        const auto declarations = Declarations(*style);
        for (const auto& [name, value] : declarations)
          EXPECT_TRUE(IsPropertyName(name)) << "a declaration readers drop: " << name;
        EXPECT_EQ(declarations, (std::vector<std::pair<std::string, std::string>>{
                                    {"font", "bold 15px \"Tahoma\""}, {"color", "#0000FF"}}));
      }
    }
  EXPECT_EQ(styled, 1);
  const std::vector<THtmlTag> tables = StartTags(html, "table");
  ASSERT_EQ(tables.size(), 1U);
  ASSERT_NE(tables[0].Find("caption"), nullptr);
  EXPECT_EQ(*tables[0].Find("caption"), "T\"<1>");
}

// Every font the export writes, in the style sheet's rules and in a cell's
// inline style, is a font shorthand readers keep: its keywords before the
// size are styles and weights only, an underline its own declaration.
TEST(TreeExport, HtmlFontsAreDeclarationsReadersKeep) {
  struct Row {
    const char* what;
    bool bold, italic, underline;
    std::vector<std::pair<std::string, std::string>> expected;
  };
  const std::vector<Row> rows = {
      {"plain", false, false, false, {{"font", "15px \"Tahoma\""}, {"color", "#0000FF"}}},
      {"bold italic",
       true,
       true,
       false,
       {{"font", "italic bold 15px \"Tahoma\""}, {"color", "#0000FF"}}},
      {"underlined",
       false,
       false,
       true,
       {{"font", "15px \"Tahoma\""}, {"text-decoration", "underline"}, {"color", "#0000FF"}}},
      {"all three",
       true,
       true,
       true,
       {{"font", "italic bold 15px \"Tahoma\""},
        {"text-decoration", "underline"},
        {"color", "#0000FF"}}},
  };
  for (const Row& row : rows) {
    TCellFontFixture f;
    f.cellFont = {u"Tahoma", -11, 15, 0xFF0000, row.bold, row.italic, row.underline};
    f.settings.HeaderFont = f.cellFont;
    const std::string html = ExportHtml(f.Nodes(), f.settings, f, {});
    // The inline style of the changed cell.
    std::vector<std::string> styles;
    for (const THtmlTag& t : StartTags(html, "td"))
      if (const std::string* style = t.Find("style")) styles.push_back(*style);
    ASSERT_EQ(styles.size(), 1U) << row.what;
    EXPECT_EQ(Declarations(styles[0]), row.expected) << row.what;
    // The header's rule in the style sheet.
    const size_t open = html.find(".header{");
    ASSERT_NE(open, std::string::npos) << row.what;
    const size_t close = html.find('}', open);
    ASSERT_NE(close, std::string::npos) << row.what;
    EXPECT_EQ(Declarations(std::string_view(html).substr(open + 8, close - open - 8)), row.expected)
        << row.what;
  }
}

// The first CSS string of a value, as readers decode it: a backslash and
// one to six hexadecimal digits (and one blank after them) stand for that
// code point, a backslash before any other character for the character.
std::string CssStringValue(std::string_view value) {
  size_t i = value.find_first_of("\"'");
  if (i == std::string_view::npos) return "<no string>";
  const char quote = value[i];
  std::string text;  // UTF-8, as the value holds it
  for (++i; i < value.size() && value[i] != quote; ++i) {
    if (value[i] != '\\') {
      text += value[i];
      continue;
    }
    size_t digits = 0;
    while (digits < 6 && i + 1 + digits < value.size() &&
           std::isxdigit(static_cast<unsigned char>(value[i + 1 + digits])))
      ++digits;
    if (digits == 0) {
      text += value[++i];
      continue;
    }
    const auto code = std::stoul(std::string(value.substr(i + 1, digits)), nullptr, 16);
    text += EncodeUtf8(std::u16string(1, static_cast<char16_t>(code)));
    i += digits;
    if (i + 1 < value.size() && value[i + 1] == ' ') ++i;
  }
  if (i >= value.size()) return "<string not closed>";
  return text;
}

// A style sheet's rules as CSS readers take them: a selector up to "{",
// the declarations up to the "}" that closes it outside strings.
std::vector<std::pair<std::string, std::string>> Rules(std::string_view sheet) {
  std::vector<std::pair<std::string, std::string>> rules;
  size_t i = 0;
  while (true) {
    const size_t open = sheet.find('{', i);
    if (open == std::string_view::npos) break;
    std::string selector(sheet.substr(i, open - i));
    selector.erase(0, selector.find_first_not_of(" \r\n"));
    selector.erase(selector.find_last_not_of(' ') + 1);
    char quote = 0;
    size_t close = open + 1;
    for (; close < sheet.size(); ++close) {
      const char c = sheet[close];
      if (quote && c == '\\')
        ++close;
      else if (quote && c == quote)
        quote = 0;
      else if (!quote && (c == '"' || c == '\''))
        quote = c;
      else if (!quote && c == '}')
        break;
    }
    rules.emplace_back(selector, std::string(sheet.substr(open + 1, close - open - 1)));
    i = close + 1;
  }
  return rules;
}

// The font table of an RTF document as readers take it: each entry a group
// "{\fN name;}", the name's text running to its ";" with "\\", "\{", "\}"
// and "\'hh" standing for their characters.
std::vector<std::string> RtfFontTable(std::string_view rtf) {
  std::vector<std::string> names;
  const size_t table = rtf.find("{\\fonttbl");
  if (table == std::string_view::npos) return names;
  size_t i = table + 9;
  while (i < rtf.size() && rtf[i] == '{') {
    i = rtf.find(' ', i) + 1;  // past "{\fN "
    std::string name;
    for (; i < rtf.size() && rtf[i] != ';'; ++i) {
      if (rtf[i] == '{' || rtf[i] == '}') return {"<group ends inside a name>"};
      if (rtf[i] != '\\') {
        name += rtf[i];
      } else if (rtf[i + 1] == '\'') {
        name += static_cast<char>(std::stoi(std::string(rtf.substr(i + 2, 2)), nullptr, 16));
        i += 3;
      } else {
        name += rtf[++i];
      }
    }
    names.push_back(name);
    if (rtf.substr(i, 2) != ";}") return {"<entry not closed>"};
    i += 2;
  }
  if (i >= rtf.size() || rtf[i] != '}') names.push_back("<table not closed>");
  return names;
}

// Nesting depth after the whole text; -1 as soon as a group closes that
// never opened. Escaped braces are text.
int RtfGroupDepth(std::string_view rtf) {
  int depth = 0;
  for (size_t i = 0; i < rtf.size(); ++i) {
    if (rtf[i] == '\\')
      ++i;
    else if (rtf[i] == '{')
      ++depth;
    else if (rtf[i] == '}' && --depth < 0)
      return -1;
  }
  return depth;
}

// A face name with the characters that end a CSS string, declaration or
// block, or an RTF name, entry or group, stays whole in both formats: the
// style sheet keeps its four rules, the changed cell its font and colour,
// the RTF its two font entries and balanced groups.
TEST(TreeExport, FaceNamesStayWholeInHtmlAndRtf) {
  const std::u16string faces[] = {
      u"Say \"Hi\"",  u"Semi;Colon",        u"Brace}Close",
      u"{Open",       u"Back\\slash \\22 ", u"</style><b>",
      u"A&amp;B 'q'", u"Tab\tNew\nLine",    u"Caf\u00e9 \u65e5\u672c",
  };
  for (const std::u16string& face : faces) {
    TCellFontFixture f;
    const std::string utf8 = EncodeUtf8(face);
    SCOPED_TRACE(utf8);
    f.settings.Font.Name = face;
    f.cellFont = {face, 9, 12, 0xFF0000, true, false, false};
    const std::string html = ExportHtml(f.Nodes(), f.settings, f, {});

    const size_t sheetStart = html.find("<style type=\"text/css\">");
    const size_t sheetEnd = html.find("</style", sheetStart);
    ASSERT_NE(sheetEnd, std::string::npos);
    EXPECT_EQ(html.substr(sheetEnd, 16), "</style>\r\n<table") << "the style element ends early";
    const auto rules =
        Rules(std::string_view(html).substr(sheetStart + 23, sheetEnd - sheetStart - 23));
    ASSERT_EQ(rules.size(), 4U);
    EXPECT_EQ(rules[0].first, ".default");
    EXPECT_EQ(rules[1].first, ".header");
    EXPECT_EQ(rules[2].first, ".noborder");
    const auto declarations = Declarations(rules[0].second);
    ASSERT_EQ(declarations.size(), 2U);
    EXPECT_EQ(declarations[0].first, "font");
    EXPECT_EQ(CssStringValue(declarations[0].second), utf8);
    EXPECT_EQ(declarations[1], (std::pair<std::string, std::string>{"color", "#000000"}));

    std::vector<std::string> styles;
    for (const THtmlTag& t : StartTags(html, "td")) {
      for (const auto& [name, value] : t.Attributes)
        EXPECT_TRUE(name == "class" || name == "style" || name == "height" || name == "align" ||
                    name == "dir" || name == "colspan" || name == "bgcolor" || name == "width")
            << "a stray attribute \"" << name << "\"";
      if (const std::string* style = t.Find("style")) styles.push_back(*style);
    }
    ASSERT_EQ(styles.size(), 1U);
    const auto inline_ = Declarations(styles[0]);
    ASSERT_EQ(inline_.size(), 2U) << styles[0];
    EXPECT_EQ(inline_[0].first, "font");
    EXPECT_EQ(CssStringValue(inline_[0].second), utf8);
    EXPECT_EQ(inline_[1], (std::pair<std::string, std::string>{"color", "#0000FF"}));

    const std::string rtf = ExportRtf(f.Nodes(), f.settings, f);
    EXPECT_EQ(RtfFontTable(rtf), (std::vector<std::string>{"Arial", f.ToAnsi(face)}));
    EXPECT_EQ(RtfGroupDepth(rtf), 0);
    EXPECT_EQ(rtf.back(), '}');
    EXPECT_EQ(RtfGroupDepth(rtf.substr(0, rtf.size() - 1)), 1) << "the document closes early";
  }
}

// Grid lines as readers draw them: a border shorthand draws a line when it
// has a width with a unit (a bare number is dropped with the declaration)
// and a style (without one the style is none).
TEST(TreeExport, HtmlGridLinesAreDrawn) {
  auto draws = [](const std::string& value) {
    bool width = false, style = false;
    size_t i = 0;
    while (i < value.size()) {
      const size_t end = std::min(value.find(' ', i), value.size());
      const std::string word = value.substr(i, end - i);
      i = end + 1;
      if (word == "solid" || word == "dotted")
        style = true;
      else if (word.size() > 2 && word.compare(word.size() - 2, 2, "px") == 0 &&
               std::all_of(
                   word.begin(), word.end() - 2,
                   [](char d) { return std::isdigit(static_cast<unsigned char>(d)) != 0; }) &&
               word != "0px")
        width = true;
      else if (!word.empty())
        return false;  // a value readers drop whole
    }
    return width && style;
  };
  struct TCase {
    bool horz, vert, solid;
  };
  for (const TCase c : {TCase{true, false, false}, TCase{false, true, true},
                        TCase{true, true, true}, TCase{false, false, false}}) {
    SCOPED_TRACE(std::to_string(c.horz) + std::to_string(c.vert) + std::to_string(c.solid));
    TFixture f;
    f.settings.HorzGridLines = c.horz;
    f.settings.VertGridLines = c.vert;
    f.settings.SolidLines = c.solid;
    const std::string html = ExportHtml(f.Nodes(), f.settings, f, {});
    const size_t sheet = html.find("<style");
    std::map<std::string, std::map<std::string, std::string>> sheetRules;
    for (const auto& [selector, block] :
         Rules(std::string_view(html).substr(sheet + 23, html.find("</style>") - sheet - 23)))
      for (const auto& [name, value] : Declarations(block)) sheetRules[selector][name] = value;
    const char* word = c.solid ? "solid" : "dotted";
    auto& cell = sheetRules[".normalborder"];
    auto& indent = sheetRules[".noborder"];
    EXPECT_EQ(draws(cell["border-bottom"]), c.horz) << cell["border-bottom"];
    EXPECT_EQ(draws(indent["border-bottom"]), c.horz) << indent["border-bottom"];
    EXPECT_EQ(draws(cell["border-right"]), c.vert) << cell["border-right"];
    if (c.horz) EXPECT_NE(cell["border-bottom"].find(word), std::string::npos);
    if (c.vert) EXPECT_NE(cell["border-right"].find(word), std::string::npos);
    // Only the lines asked for: no other side of a cell draws.
    EXPECT_FALSE(draws(cell["border-top"]) || draws(cell["border-left"]));
    EXPECT_FALSE(draws(indent["border-right"]) || draws(indent["border-left"]) ||
                 draws(indent["border-top"]));
  }
}

TEST(TreeExport, HtmlWithoutColumnsAndEmpty) {
  TFixture f;
  f.settings.Columns.clear();
  f.settings.Border = false;
  f.settings.HorzGridLines = false;
  f.settings.VertGridLines = true;
  f.settings.SolidLines = true;
  f.settings.Alignment = TAlignment::taCenter;
  const std::string html = ExportHtml(f.Nodes(), f.settings, f, {});
  const std::string head =
      ".noborder{border-style:none;padding-left:4px;padding-right:4px;}\r\n"
      ".normalborder {border-top:none; border-left:none; vertical-align:top;border-right:1px solid;"
      "border-bottom:none;padding-left:4px;padding-right:4px;}</style>\r\n"
      "<table class=\"default\" bgcolor=#FFFFFF  cellspacing=\"0\" cellpadding=4>\r\n";
  EXPECT_NE(html.find(head), std::string::npos) << html;
  // No header row; the one cell per node is the main one, its indentation
  // in the tree's colour.
  EXPECT_EQ(html.find("<tr class=\"header\""), std::string::npos);
  EXPECT_NE(html.find(" <tr class=\"default\">\r\n <td height=\"18px\">&nbsp;</td>"
                      " <td class=\"normalborder\"  height=\"18px\" align=center>say &quot;"),
            std::string::npos)
      << html;
  EXPECT_NE(html.find("height=\"18px\" align=center colspan=\"2\">A &amp; &lt;b&gt;</td>"),
            std::string::npos);

  // An empty source: a table with the header row only; its wrapping ends
  // the fragment after the table.
  TFixture g;
  std::string empty = ExportHtml({}, g.settings, g, {});
  EXPECT_EQ(empty.substr(empty.size() - 15), "</tr>\r\n</table>");
  const size_t length = empty.size();
  WrapClipboardHtml(empty);
  char fragmentEnd[32];
  std::snprintf(fragmentEnd, sizeof fragmentEnd, "EndFragment:%.8zu", length + 269);
  EXPECT_NE(empty.find(fragmentEnd), std::string::npos);
}

TEST(TreeExport, RtfGolden) {
  TFixture f;
  const std::string rtf = ExportRtf(f.Nodes(), f.settings, f);
  const std::string expected =
      "{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1043{\\fonttbl{\\f0 Arial;}{\\f1 Tahoma;}}"
      "{\\colortbl;\\red255\\green0\\blue0;\\red0\\green0\\blue0;\\red0\\green0\\blue255;}"
      "\\uc1\\trowd\\trgaph70\\cellx1500\\cellx2250\\cellx2850"
      "\\pard\\intbl\\b\\f0\\cf1\\fs18 \\u78\\'3f\\u97\\'3f\\u109\\'3f\\u101\\'3f\\b0\\cell"
      "\\qc\\b \\u83\\'3f\\u105\\'3f\\u122\\'3f\\u101\\'3f\\b0\\cell"
      "\\b \\u75\\'3f\\u105\\'3f\\u110\\'3f\\u100\\'3f\\b0\\cell\\row"
      // a
      "\\pard\\intbl\\f1\\cf2\\fs16 \\u65\\'3f\\u32\\'3f\\u38\\'3f\\u32\\'3f\\u60\\'3f\\u98\\'3f"
      "\\u62\\'3f\\cell"
      "\\pard\\intbl\\qr \\u49\\'3f\\cell"
      "\\pard\\intbl\\qr \\u100\\'3f\\u105\\'3f\\u114\\'3f\\cell\\row"
      // b: one tab of indentation, the changed font (a height of 15 px is 11 pt)
      "\\pard\\intbl\\tab \\b\\cf3\\fs22 \\u115\\'3f\\u97\\'3f\\u121\\'3f\\u32\\'3f\\u34\\'3f"
      "\\u104\\'3f\\u105\\'3f\\u34\\'3f\\b0\\cell"
      "\\pard\\intbl\\qr\\cf2\\fs16 \\u120\\'3f\\u44\\'3f\\u121\\'3f\\cell"
      "\\pard\\intbl\\qr\\cell\\row"
      // c: CR LF one paragraph; U+1F600 as its two surrogates
      "\\pard\\intbl \\u108\\'3f\\u105\\'3f\\u110\\'3f\\u101\\'3f{\\par}\\u98\\'3f\\u114\\'3f"
      "\\u101\\'3f\\u97\\'3f\\u107\\'3f\\cell"
      "\\pard\\intbl\\qr \\u-10179\\'3f\\u-8704\\'3f\\cell"
      "\\pard\\intbl\\qr \\u102\\'3f\\cell\\row"
      "\\pard\\par}";
  EXPECT_EQ(rtf, expected);

  // Without columns one cell across the client width (300 px at 96 DPI).
  f.settings.Columns.clear();
  EXPECT_NE(ExportRtf({}, f.settings, f).find("\\trgaph70\\cellx4500\\pard\\par}"),
            std::string::npos);
}

// Every line break of a cell is a paragraph mark where it stood: CR LF
// and LF as one, a CR alone too.
TEST(TreeExport, RtfEndsALineAtEveryKindOfBreak) {
  struct TCase {
    std::u16string text;
    std::string run;
  };
  const std::string a = "\\u97\\'3f";
  const std::string b = "\\u98\\'3f";
  const std::string par = "{\\par}";
  const TCase cases[] = {
      {u"a\r\nb", a + par + b},       {u"a\nb", a + par + b},         {u"a\rb", a + par + b},
      {u"a\r\rb", a + par + par + b}, {u"a\n\rb", a + par + par + b}, {u"a\r", a + par},
      {u"\r\na\r", par + a + par},
  };
  for (const TCase& c : cases) {
    TFixture f;
    f.settings.Columns.clear();
    f.texts[&f.a][-1] = c.text;
    const std::string rtf = ExportRtf({{&f.a, 0}}, f.settings, f);
    const std::string row = "\\pard\\intbl\\f0\\cf1\\fs16 " + c.run + "\\cell\\row";
    EXPECT_NE(rtf.find(row), std::string::npos) << row << "\n" << rtf;
  }
}

TEST(TreeExport, TextAndUnicodeQuoting) {
  TFixture f;
  EXPECT_EQ(ExportText(f.Nodes(), f.settings, f, ","),
            "Name,,Size,Kind\r\n"
            "A & <b>,,1,dir\r\n"
            ",\"say \"\"hi\"\"\",\"x,y\",\r\n"
            "\"line\r\nbreak\",,??,f\r\n");
  // Unicode: quoted only for the separator or a line break, the quotes of
  // a quoted cell doubled; no events.
  f.events.clear();
  f.texts[&f.a][2] = u"q\"1,";
  EXPECT_EQ(ExportUnicode(f.Nodes(), f.settings, f, u","),
            u"Name,,Size,Kind\r\n"
            u"A & <b>,,\"q\"\"1,\",dir\r\n"
            u",say \"hi\",\"x,y\",\r\n"
            u"\"line\r\nbreak\",,\U0001F600,f\r\n");
  EXPECT_TRUE(f.events.empty());

  // Without columns: the level as separators, then the text.
  f.settings.Columns.clear();
  EXPECT_EQ(ExportText(f.Nodes(), f.settings, f, "\t"),
            "A & <b>\r\n\t\"say \"\"hi\"\"\"\r\n\"line\r\nbreak\"\r\n");
  EXPECT_EQ(ExportUnicode(f.Nodes(), f.settings, f, u"\t"),
            u"A & <b>\r\n\tsay \"hi\"\r\n\"line\r\nbreak\"\r\n");
}

// Separated text as CSV readers read it (RFC 4180, and what common readers
// do where the RFC is silent): a field that starts with a quote runs to the
// next quote not doubled, a doubled one inside standing for one quote, and
// anything after the closing quote up to the separator is kept as it is; a
// quote inside an unquoted field is an ordinary character; CR LF outside
// quotes ends a record.
template <class Char>
std::vector<std::vector<std::basic_string<Char>>> ReadSeparated(std::basic_string_view<Char> text,
                                                                Char separator) {
  std::vector<std::vector<std::basic_string<Char>>> records;
  std::vector<std::basic_string<Char>> fields;
  std::basic_string<Char> field;
  bool fieldStart = true;
  for (size_t i = 0; i < text.size();) {
    const Char c = text[i];
    if (fieldStart && c == Char('"')) {
      for (++i; i < text.size(); ++i) {
        if (text[i] != Char('"')) {
          field += text[i];
        } else if (i + 1 < text.size() && text[i + 1] == Char('"')) {
          field += text[++i];
        } else {
          ++i;
          break;
        }
      }
      fieldStart = false;
    } else if (c == separator) {
      fields.push_back(std::exchange(field, {}));
      fieldStart = true;
      ++i;
    } else if (c == Char('\r') && i + 1 < text.size() && text[i + 1] == Char('\n')) {
      fields.push_back(std::exchange(field, {}));
      records.push_back(std::exchange(fields, {}));
      fieldStart = true;
      i += 2;
    } else {
      field += c;
      fieldStart = false;
      ++i;
    }
  }
  if (!fieldStart || !fields.empty()) {
    fields.push_back(field);
    records.push_back(fields);
  }
  return records;
}

TEST(TreeExport, CsvReadersSeeCaptionsAndCellsWhole) {
  struct TCase {
    const char* what;
    bool caption;  // else the cell of node b in column 2
    std::u16string text;
    char16_t separator;
  };
  const TCase cases[] = {
      {"a caption holding the separator", true, u"Size, bytes", u','},
      {"a caption holding the tab", true, u"Size\tbytes", u'\t'},
      {"a caption in quotes", true, u"\"Size\" (bytes)", u','},
      {"a caption holding a quote", true, u"5\" disks", u';'},
      {"a cell in quotes", false, u"\"hi\" there", u','},
      {"a cell holding a quote", false, u"say \"hi\"", u','},
      {"a cell holding the separator and quotes", false, u"\"a\";b", u';'},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.what);
    TFixture f;
    if (t.caption)
      f.settings.Columns[1].Text = t.text;
    else
      f.texts[&f.b][2] = t.text;
    const size_t record = t.caption ? 0 : 2;
    const std::u16string unicode =
        ExportUnicode(f.Nodes(), f.settings, f, std::u16string(1, t.separator));
    const std::string ansi =
        ExportText(f.Nodes(), f.settings, f, std::string(1, static_cast<char>(t.separator)));
    // Both read as four records of four fields (Name spans its level's two),
    // the text whole in its place.
    auto check = [&](const auto& records, const auto& text) {
      ASSERT_EQ(records.size(), 4U);
      for (const auto& r : records) EXPECT_EQ(r.size(), 4U);
      ASSERT_EQ(records[record].size(), 4U);
      EXPECT_TRUE(records[record][2] == text);
    };
    check(ReadSeparated<char16_t>(unicode, t.separator), t.text);
    std::string narrow;
    for (char16_t c : t.text) narrow += static_cast<char>(c);
    check(ReadSeparated<char>(ansi, static_cast<char>(t.separator)), narrow);
  }
}

TEST(TreeExport, ExportModesAndRefusals) {
  TFixture f;
  f.a.CheckState = csCheckedNormal;
  f.c.CheckState = csMixedNormal;
  struct TCase {
    TLTExportMode mode;
    const char* text;
  };
  for (const TCase& t : {
           // The text export's indentation counts every node of the source.
           TCase{TLTExportMode::emChecked, "Name,,Size,Kind\r\nA & <b>,,1,dir\r\n"},
           TCase{TLTExportMode::emUnchecked, "Name,,Size,Kind\r\n,\"say \"\"hi\"\"\",\"x,y\",\r\n"},
       }) {
    f.settings.ExportMode = t.mode;
    EXPECT_EQ(ExportText(f.Nodes(), f.settings, f, ","), t.text);
    // HTML and RTF agree on the nodes.
    const std::string html = ExportHtml(f.Nodes(), f.settings, f, {});
    EXPECT_EQ(html.find("A &amp;") != std::string::npos, t.mode == TLTExportMode::emChecked);
    EXPECT_EQ(html.find("x,y") != std::string::npos, t.mode == TLTExportMode::emUnchecked);
    EXPECT_EQ(html.find("break"), std::string::npos);
    // emChecked leaves only level 0: no colspan anywhere.
    EXPECT_EQ(html.find("colspan") == std::string::npos, t.mode == TLTExportMode::emChecked);
    const std::string rtf = ExportRtf(f.Nodes(), f.settings, f);
    EXPECT_EQ(rtf.find("\\u49\\'3f") != std::string::npos, t.mode == TLTExportMode::emChecked);
  }
  // The Unicode export ignores the mode.
  EXPECT_NE(ExportUnicode(f.Nodes(), f.settings, f, u",").find(u"break"), std::u16string::npos);

  // A node the handler refuses is left out, and not reported after.
  f.settings.ExportMode = TLTExportMode::emAll;
  f.refuse = &f.b;
  f.events.clear();
  EXPECT_EQ(ExportText(f.Nodes(), f.settings, f, ";"),
            "Name;;Size;Kind\r\nA & <b>;;1;dir\r\n\"line\r\nbreak\";;??;f\r\n");
  EXPECT_EQ(f.events, (std::vector<std::string>{"2:a", "/2:a", "2:b", "2:c", "/2:c"}));
}

}  // namespace
}  // namespace kelm::lazytree
