// The export texts, appended to one growing buffer each.
#include "lazytree/tree_export.h"

#include <algorithm>
#include <cstdio>
#include <type_traits>

#include "classlib/codepage.h"
#include "lazytree/buffered_strings.h"

namespace kelm::lazytree {

namespace {

std::string Num(long long value) { return std::to_string(value); }

// "#RRGGBB" of a COLORREF (red in the low byte).
std::string HtmlColor(uint32_t color) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", color & 0xFF, (color >> 8) & 0xFF,
                (color >> 16) & 0xFF);
  return text;
}

bool PassesMode(PLazyNode node, TLTExportMode mode) {
  switch (mode) {
    case TLTExportMode::emChecked:
      return node->CheckState == csCheckedNormal;
    case TLTExportMode::emUnchecked:
      return node->CheckState == csUncheckedNormal;
    default:
      return true;
  }
}

uint32_t MaxLevel(const std::vector<TExportNode>& nodes, const TLTExportMode* mode) {
  uint32_t level = 0;
  for (const TExportNode& n : nodes)
    if (!mode || PassesMode(n.Node, *mode)) level = std::max(level, n.Level);
  return level;
}

// The columns a node's cells follow; one column -1 without a header.
std::vector<TExportColumn> CellColumns(const TExportSettings& settings) {
  if (!settings.Columns.empty()) return settings.Columns;
  TExportColumn only;
  only.Index = -1;
  only.Alignment = settings.Alignment;
  only.RightToLeft = settings.RightToLeft;
  only.ParentColor = true;
  return {only};
}

bool IsMain(const TExportSettings& settings, const TExportColumn& column) {
  return settings.Columns.empty() || column.Index == settings.MainColumn;
}

// In a right-to-left column left and right swap.
TAlignment Effective(TAlignment alignment, bool rightToLeft) {
  if (!rightToLeft) return alignment;
  if (alignment == TAlignment::taLeftJustify) return TAlignment::taRightJustify;
  if (alignment == TAlignment::taRightJustify) return TAlignment::taLeftJustify;
  return alignment;
}

// ---- HTML

// A font face as a CSS string. Quotes, backslashes, the characters that end
// a declaration or a block, and those HTML gives a meaning to are written
// as hexadecimal escapes (the blank after one ends it), so the face can
// close neither the string, nor the rule, nor the style element or the
// attribute it stands in. Everything else is written in UTF-8.
std::string CssString(std::u16string_view face) {
  static constexpr std::u16string_view kEscaped = u"\"'\\;{}<>&";
  std::string s = "\"";
  size_t start = 0;  // the first character not yet written
  for (size_t i = 0; i < face.size(); ++i) {
    const char16_t c = face[i];
    if (c >= 0x20 && c != 0x7F && kEscaped.find(c) == std::u16string_view::npos) continue;
    s += EncodeUtf8(face.substr(start, i - start));
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\%x ", static_cast<unsigned>(c));
    s += hex;
    start = i + 1;
  }
  return s + EncodeUtf8(face.substr(start)) + "\"";
}

// A style sheet's rule wraps its declarations in braces; a style
// attribute holds the declarations alone (readers drop a braced block,
// and the cell's font and colour with it). Underline is no value of the
// font shorthand (a reader drops the whole declaration over it, face and
// size too): it is a text decoration of its own.
std::string HtmlFontStyle(const TExportFont& font, std::string_view className) {
  std::string s =
      className.empty() ? std::string(" style=\"font:") : "." + std::string(className) + "{font:";
  if (font.Italic) s += " italic";
  if (font.Bold) s += " bold";
  // Inside an attribute's value a plain quote would end the value: there
  // the string's quotes are entities, which readers turn back into them.
  // The style element's text is read as it stands: no entities there.
  const std::string name =
      (className.empty() ? EscapeHtml(CssString(font.Name)) : CssString(font.Name)) + ";";
  if (font.Size < 0)
    s += " " + Num(font.Height) + "px " + name;
  else
    s += " " + Num(font.Size) + "pt " + name;
  if (font.Underline) s += "text-decoration:underline;";
  s += "color:" + HtmlColor(font.Color) + ";";
  s += className.empty() ? "\"" : "}";
  return s;
}

std::string HtmlDirAlign(TAlignment alignment, bool rightToLeft) {
  std::string s = rightToLeft ? " dir=\"rtl\"" : "";
  switch (Effective(alignment, rightToLeft)) {
    case TAlignment::taRightJustify:
      return s + " align=right";
    case TAlignment::taCenter:
      return s + " align=center";
    default:
      return s + " align=left";
  }
}

void HtmlStyleSheet(TBufferedAnsiString& out, const TExportSettings& settings,
                    const std::string& padding) {
  out.Add("<META http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">");
  out.Add("<style type=\"text/css\">");
  out.AddNewLine();
  out.Add(HtmlFontStyle(settings.Font, "default"));
  out.AddNewLine();
  out.Add(HtmlFontStyle(settings.HeaderFont, "header"));
  out.AddNewLine();
  // A line's width needs its unit (readers drop a bare number), and a
  // border shorthand without a style sets the style to none: each line
  // names both.
  const std::string lineStyle = settings.SolidLines ? "solid;" : "dotted;";
  if (settings.HorzGridLines)
    out.Add(".noborder{border-style:" + lineStyle + " border-bottom:1px " + lineStyle +
            "border-left:0;border-right:0; border-top:0;");
  else
    out.Add(".noborder{border-style:none;");
  out.Add(padding + "}");
  out.AddNewLine();
  out.Add(".normalborder {border-top:none; border-left:none; vertical-align:top;");
  out.Add(settings.VertGridLines ? "border-right:1px " + lineStyle : "border-right:none;");
  out.Add(settings.HorzGridLines ? "border-bottom:1px " + lineStyle : "border-bottom:none;");
  out.Add(padding + "}");
  out.Add("</style>");
  out.AddNewLine();
}

void HtmlHeaderRow(TBufferedAnsiString& out, const TExportSettings& settings, TExportHost& host,
                   const std::string& padding, uint32_t maxLevel) {
  host.BeforeHeader(etHTML);
  out.Add("<tr class=\"header\" style=\"" + padding + "\">");
  out.AddNewLine();
  for (const TExportColumn& column : settings.Columns) {
    host.BeforeColumn(etHTML, column.Index);
    std::string s = "<th height=\"" + Num(settings.HeaderHeight) + "px\"";
    s += HtmlDirAlign(column.CaptionAlignment, column.RightToLeft);
    if (column.Index == settings.MainColumn && maxLevel > 0)
      s += " colspan=\"" + Num(maxLevel + 1) + "\"";
    s += " bgcolor=" + HtmlColor(settings.ButtonFaceColor);
    s += " width=\"" + Num(column.Width) + "px\">";
    s += EscapeHtml(EncodeUtf8(column.Text)) + "</th>";
    out.Add(s);
    host.AfterColumn(etHTML, column.Index);
  }
  out.Add("</tr>");
  out.AddNewLine();
  host.AfterHeader(etHTML);
}

void HtmlCell(TBufferedAnsiString& out, const TExportSettings& settings, TExportHost& host,
              const TExportNode& n, const TExportColumn& column, uint32_t maxLevel) {
  bool changed = false;
  const TExportFont font = host.CellFont(n.Node, column.Index, settings.Font, changed);
  const std::string height = Num(n.Node->NodeHeight);
  const bool main = IsMain(settings, column);
  if (main) {
    for (uint32_t i = 0; i < n.Level; ++i) {
      if (column.ParentColor)
        out.Add(i == 0 ? " <td height=\"" + height + "px\">&nbsp;</td>"
                       : std::string(" <td>&nbsp;</td>"));
      else
        out.Add("<td class=\"noborder\" width=\"" + Num(settings.Indent) + "\" height=\"" + height +
                "px\" bgcolor=" + HtmlColor(column.Color) + ">&nbsp;</td>");
    }
  }
  std::string s = changed ? " <td class=\"normalborder\" " + HtmlFontStyle(font, {}) + " height=\""
                          : std::string(" <td class=\"normalborder\"  height=\"");
  s += height + "px\"" + HtmlDirAlign(column.Alignment, column.RightToLeft);
  if (main && maxLevel > 0 && n.Level < maxLevel)
    s += " colspan=\"" + Num(maxLevel - n.Level + 1) + "\"";
  if (!column.ParentColor) s += " bgcolor=" + HtmlColor(column.Color);
  s += ">" + EscapeHtml(EncodeUtf8(host.CellText(n.Node, column.Index))) + "</td>";
  out.Add(s);
}

// ---- RTF

// A font table name: backslashes and braces as their control symbols, the
// table's terminator ";" and every byte outside printable ASCII as hex
// escapes, so that a face can neither end its entry nor close the table.
std::string RtfFontName(std::string_view ansi) {
  std::string s;
  for (const char c : ansi) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\' || c == '{' || c == '}') {
      s += '\\';
      s += c;
    } else if (c == ';' || byte < 0x20 || byte >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\'%02x", byte);
      s += hex;
    } else {
      s += c;
    }
  }
  return s;
}

class TRtfWriter {
 public:
  TRtfWriter(TExportHost& host, int pixelsPerInch)
      : host_(host), pixelsPerInch_(pixelsPerInch > 0 ? pixelsPerInch : 96) {}
  void Run(const TExportFont& font, std::u16string_view text) {
    if (text.empty()) return;
    if (font.Underline) body_.Add("\\ul");
    if (font.Italic) body_.Add("\\i");
    if (font.Bold) body_.Add("\\b");
    if (font.Name != lastFontName_ || lastFont_ < 0) {
      lastFont_ = IndexOf(fonts_, font.Name);
      lastFontName_ = font.Name;
      body_.Add("\\f" + Num(lastFont_));
    }
    if (font.Color != lastColorValue_ || lastColor_ < 0) {
      lastColor_ = IndexOf(colors_, font.Color);
      lastColorValue_ = font.Color;
      body_.Add("\\cf" + Num(lastColor_ + 1));
    }
    // A font given by its height has a negative size; RTF wants points.
    const int size =
        font.Size >= 0 ? font.Size : (font.Height * 72 + pixelsPerInch_ / 2) / pixelsPerInch_;
    if (size != lastSize_) {
      lastSize_ = size;
      body_.Add("\\fs" + Num(2LL * size));
    }
    body_.Add(" ");
    for (size_t i = 0; i < text.size(); ++i) {
      const char16_t c = text[i];
      // CR LF, LF and a CR alone each end a line.
      const bool crBeforeLf = c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n';
      if (c == u'\n' || (c == u'\r' && !crBeforeLf))
        body_.Add("{\\par}");
      else if (c != u'\r')
        body_.Add("\\u" + Num(static_cast<int16_t>(c)) + "\\'3f");
    }
    if (font.Underline) body_.Add("\\ul0");
    if (font.Italic) body_.Add("\\i0");
    if (font.Bold) body_.Add("\\b0");
  }
  void Add(std::string_view s) { body_.Add(s); }
  std::string Document() {
    std::string s = "{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1043{\\fonttbl";
    for (size_t i = 0; i < fonts_.size(); ++i)
      s += "{\\f" + Num(static_cast<long long>(i)) + " " + RtfFontName(host_.ToAnsi(fonts_[i])) +
           ";}";
    s += "}{\\colortbl;";
    for (uint32_t c : colors_)
      s += "\\red" + Num(c & 0xFF) + "\\green" + Num((c >> 8) & 0xFF) + "\\blue" +
           Num((c >> 16) & 0xFF) + ";";
    s += "}";
    return s + body_.AsString() + "}";
  }

 private:
  template <class T>
  static int IndexOf(std::vector<T>& table, const T& value) {
    auto it = std::find(table.begin(), table.end(), value);
    if (it != table.end()) return static_cast<int>(it - table.begin());
    table.push_back(value);
    return static_cast<int>(table.size() - 1);
  }
  TExportHost& host_;
  int pixelsPerInch_;
  TBufferedAnsiString body_;
  std::vector<std::u16string> fonts_;
  std::vector<uint32_t> colors_;
  std::u16string lastFontName_;
  int lastFont_ = -1;
  uint32_t lastColorValue_ = 0;
  int lastColor_ = -1;
  int lastSize_ = -1;
};

std::string RtfAlign(TAlignment alignment, bool rightToLeft) {
  switch (Effective(alignment, rightToLeft)) {
    case TAlignment::taRightJustify:
      return "\\qr";
    case TAlignment::taCenter:
      return "\\qc";
    default:
      return {};
  }
}

long long Twips(long long pixels, int pixelsPerInch) {
  const long long ppi = pixelsPerInch > 0 ? pixelsPerInch : 96;
  return (pixels * 1440 + ppi / 2) / ppi;
}

// ---- text

// A cell or caption is quoted when it holds the separator, a double quote
// (ANSI text only) or a line break, so that it stays one field, and when
// it starts with a double quote, which readers take as the opening of a
// quoted field and drop; quoted, its own quotes are doubled.
template <class Char>
std::basic_string<Char> QuoteCell(const std::basic_string<Char>& text,
                                  std::basic_string_view<Char> separator, bool quoteOnQuote) {
  const bool hasSeparator =
      !separator.empty() && text.find(separator) != std::basic_string<Char>::npos;
  const bool hasQuote = text.find(Char('"')) != std::basic_string<Char>::npos;
  const bool leadingQuote = !text.empty() && text.front() == Char('"');
  const bool hasBreak = text.find_first_of(std::basic_string<Char>{Char('\r'), Char('\n')}) !=
                        std::basic_string<Char>::npos;
  if (!hasSeparator && !hasBreak && !leadingQuote && !(quoteOnQuote && hasQuote)) return text;
  std::basic_string<Char> s(1, Char('"'));
  for (Char c : text) {
    s += c;
    if (c == Char('"')) s += c;
  }
  s += Char('"');
  return s;
}

template <class Char>
std::basic_string<Char> Repeat(std::basic_string_view<Char> s, uint32_t count) {
  std::basic_string<Char> r;
  for (uint32_t i = 0; i < count; ++i) r += s;
  return r;
}

}  // namespace

std::string TExportHost::ToAnsi(std::u16string_view text) { return classlib::WideToAnsi(text); }

std::string EncodeUtf8(std::u16string_view text) {
  std::string s;
  s.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDFFF) {
      if (cp >= 0xDC00 || i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF)
        continue;  // a surrogate without its partner
      cp = (cp - 0xD800) * 1024 + (text[i + 1] - 0xDC00) + 0x10000;
      ++i;
    }
    if (cp < 0x80) {
      s += static_cast<char>(cp);
    } else if (cp < 0x800) {
      s += static_cast<char>(0xC0 | (cp >> 6));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      s += static_cast<char>(0xE0 | (cp >> 12));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      s += static_cast<char>(0xF0 | (cp >> 18));
      s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return s;
}

std::string EscapeHtml(std::string_view utf8) {
  std::string s;
  s.reserve(utf8.size());
  for (char c : utf8) {
    switch (c) {
      case '&':
        s += "&amp;";
        break;
      case '<':
        s += "&lt;";
        break;
      case '>':
        s += "&gt;";
        break;
      case '"':
        s += "&quot;";
        break;
      default:
        s += c;
    }
  }
  return s;
}

void WrapClipboardHtml(std::string& s) {
  static constexpr std::string_view kDocType =
      "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">";
  static constexpr std::string_view kHead =
      "<html><head><META http-equiv=Content-Type content=\"text/html; "
      "charset=utf-8\"></head><body><!--StartFragment-->";
  static constexpr std::string_view kTail = "<!--EndFragment--></body></html>";
  static_assert(kDocType.size() == 62 && kHead.size() == 110 && kTail.size() == 32);
  const long long length = static_cast<long long>(s.size());
  char header[128];
  const int headerLength =
      std::snprintf(header, sizeof header,
                    "Version:1.0\r\nStartHTML:%.8lld\r\nEndHTML:%.8lld\r\nStartFragment:%.8lld\r\n"
                    "EndFragment:%.8lld\r\n",
                    97LL, length + 301, 269LL, length + 269);
  std::string wrapped(header, static_cast<size_t>(headerLength));
  wrapped.reserve(static_cast<size_t>(length) + 301);
  wrapped += kDocType;
  wrapped += kHead;
  wrapped += s;
  wrapped += kTail;
  s = std::move(wrapped);
}

std::string ExportHtml(const std::vector<TExportNode>& nodes, const TExportSettings& settings,
                       TExportHost& host, std::u16string_view caption) {
  TBufferedAnsiString out;
  const std::string padding =
      "padding-left:" + Num(settings.Margin) + "px;padding-right:" + Num(settings.Margin) + "px;";
  std::string attributes = " ";
  if (!caption.empty()) attributes = " caption=\"" + EscapeHtml(EncodeUtf8(caption)) + "\"";
  if (settings.Border) attributes += " border=\"" + Num(settings.BorderWidth + 1) + "\" frame=box";
  HtmlStyleSheet(out, settings, padding);
  out.Add("<table class=\"default\" bgcolor=" + HtmlColor(settings.Color) + attributes +
          " cellspacing=\"0\" cellpadding=" + Num(settings.Margin) + ">");
  out.AddNewLine();
  const uint32_t maxLevel = MaxLevel(nodes, &settings.ExportMode);
  if (!settings.Columns.empty()) HtmlHeaderRow(out, settings, host, padding, maxLevel);
  const std::vector<TExportColumn> columns = CellColumns(settings);
  for (const TExportNode& n : nodes) {
    if (!PassesMode(n.Node, settings.ExportMode) || !host.BeforeNode(etHTML, n.Node)) continue;
    out.Add(" <tr class=\"default\">");
    out.AddNewLine();
    for (const TExportColumn& column : columns) HtmlCell(out, settings, host, n, column, maxLevel);
    host.AfterNode(etHTML, n.Node);
    out.Add(" </tr>");
    out.AddNewLine();
  }
  out.Add("</table>");
  return out.AsString();
}

std::string ExportRtf(const std::vector<TExportNode>& nodes, const TExportSettings& settings,
                      TExportHost& host) {
  TRtfWriter rtf(host, settings.PixelsPerInch);
  rtf.Add("\\uc1\\trowd\\trgaph70");
  if (settings.Columns.empty()) {
    rtf.Add("\\cellx" + Num(Twips(settings.ClientWidth, settings.PixelsPerInch)));
  } else {
    long long sum = 0;
    for (const TExportColumn& column : settings.Columns) {
      sum += column.Width;
      rtf.Add("\\cellx" + Num(Twips(sum, settings.PixelsPerInch)));
    }
    host.BeforeHeader(etRTF);
    rtf.Add("\\pard\\intbl");
    for (const TExportColumn& column : settings.Columns) {
      host.BeforeColumn(etRTF, column.Index);
      rtf.Add(RtfAlign(column.CaptionAlignment, column.RightToLeft));
      rtf.Run(settings.HeaderFont, column.Text);
      rtf.Add("\\cell");
      host.AfterColumn(etRTF, column.Index);
    }
    rtf.Add("\\row");
    host.AfterHeader(etRTF);
  }
  const std::vector<TExportColumn> columns = CellColumns(settings);
  for (const TExportNode& n : nodes) {
    if (!PassesMode(n.Node, settings.ExportMode) || !host.BeforeNode(etRTF, n.Node)) continue;
    for (const TExportColumn& column : columns) {
      rtf.Add("\\pard\\intbl");
      rtf.Add(RtfAlign(column.Alignment, column.RightToLeft));
      bool changed = false;
      const TExportFont font = host.CellFont(n.Node, column.Index, settings.Font, changed);
      if (IsMain(settings, column) && n.Level >= 1) rtf.Add(Repeat<char>("\\tab", n.Level) + " ");
      rtf.Run(font, host.CellText(n.Node, column.Index));
      rtf.Add("\\cell");
    }
    rtf.Add("\\row");
    host.AfterNode(etRTF, n.Node);
  }
  rtf.Add("\\pard\\par");
  return rtf.Document();
}

namespace {

// The separated text exports share one walk. The ANSI one honours the
// export mode and the node events and quotes a cell holding a double quote
// too; the Unicode one exports every node of the source.
template <class Char, class Convert>
std::basic_string<Char> ExportSeparated(const std::vector<TExportNode>& nodes,
                                        const TExportSettings& settings, TExportHost& host,
                                        std::basic_string_view<Char> separator, bool ansi,
                                        Convert convert) {
  std::conditional_t<std::is_same_v<Char, char>, TBufferedAnsiString, TWideBufferedString> out;
  const uint32_t maxLevel = MaxLevel(nodes, nullptr);
  const auto& columns = settings.Columns;
  if (!columns.empty()) {
    for (size_t i = 0; i < columns.size(); ++i) {
      // Quoted as the cells are, or a reader finds more header fields
      // than every line has.
      out.Add(QuoteCell<Char>(convert(columns[i].Text), separator, ansi));
      // The main column spans its levels' fields in every line, the last
      // column too, so that captions stay above their cells.
      if (columns[i].Index == settings.MainColumn) out.Add(Repeat<Char>(separator, maxLevel));
      if (i + 1 < columns.size()) out.Add(separator);
    }
    out.AddNewLine();
  }
  for (const TExportNode& n : nodes) {
    if (ansi && (!PassesMode(n.Node, settings.ExportMode) || !host.BeforeNode(etText, n.Node)))
      continue;
    if (columns.empty()) {
      out.Add(Repeat<Char>(separator, n.Level));
      out.Add(QuoteCell<Char>(convert(host.CellText(n.Node, -1)), separator, ansi));
      out.AddNewLine();
      if (ansi) host.AfterNode(etText, n.Node);
      continue;
    }
    for (size_t i = 0; i < columns.size(); ++i) {
      const bool main = columns[i].Index == settings.MainColumn;
      if (main) out.Add(Repeat<Char>(separator, n.Level));
      out.Add(QuoteCell<Char>(convert(host.CellText(n.Node, columns[i].Index)), separator, ansi));
      if (main) out.Add(Repeat<Char>(separator, maxLevel - n.Level));
      if (i + 1 < columns.size()) out.Add(separator);
    }
    if (ansi) host.AfterNode(etText, n.Node);
    out.AddNewLine();
  }
  return out.AsString();
}

}  // namespace

std::string ExportText(const std::vector<TExportNode>& nodes, const TExportSettings& settings,
                       TExportHost& host, std::string_view separator) {
  return ExportSeparated<char>(nodes, settings, host, separator, true,
                               [&host](std::u16string_view s) { return host.ToAnsi(s); });
}

std::u16string ExportUnicode(const std::vector<TExportNode>& nodes, const TExportSettings& settings,
                             TExportHost& host, std::u16string_view separator) {
  return ExportSeparated<char16_t>(nodes, settings, host, separator, false,
                                   [](std::u16string_view s) { return std::u16string(s); });
}

}  // namespace kelm::lazytree
