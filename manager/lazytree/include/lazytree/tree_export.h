// The tree's export texts (HTML table, RTF table, separated ANSI and
// Unicode text, the clipboard's HTML wrapping), built from plain values so
// that they need no window: the string tree fills TExportSettings and
// answers cell texts, fonts and events through TExportHost.
//
// Texts from the owner cannot break the markup: cell texts and captions are
// HTML-escaped, a font face is a CSS string with escapes in HTML (in the
// style sheet and in a cell's style attribute alike) and is escaped in the
// RTF font table. The HTML grid lines give their width in pixels and their
// style, so that readers draw them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lazytree/header_columns.h"
#include "lazytree/lazy_node.h"
#include "lazytree/tree_options.h"

namespace kelm::lazytree {

enum TLTExportType : uint8_t { etRTF, etHTML, etText, etExcel, etWord, etCustom };

// Which nodes an export walks, always parents before children.
enum class TExportSource : uint8_t { All, Initialized, Selected, CutCopy, Visible };

// A font as the exports write it; colours are COLORREF values (red in the
// low byte), system colours already resolved.
struct TExportFont {
  std::u16string Name;
  int Size = 0;  // points; negative when the font was given as a height
  int Height = 0;
  uint32_t Color = 0;
  bool Bold = false;
  bool Italic = false;
  bool Underline = false;
  bool operator==(const TExportFont& o) const {
    return Name == o.Name && Size == o.Size && Height == o.Height && Color == o.Color &&
           Bold == o.Bold && Italic == o.Italic && Underline == o.Underline;
  }
  bool operator!=(const TExportFont& o) const { return !(*this == o); }
};

struct TExportColumn {
  int Index = -1;
  std::u16string Text;
  int Width = 0;
  TAlignment Alignment = TAlignment::taLeftJustify;
  TAlignment CaptionAlignment = TAlignment::taLeftJustify;
  bool RightToLeft = false;
  bool ParentColor = false;  // coParentColor: the cell takes the tree's colour
  uint32_t Color = 0;
};

struct TExportSettings {
  // The visible columns in display order; empty: one cell per node.
  std::vector<TExportColumn> Columns;
  int MainColumn = -1;
  TExportFont Font;
  TExportFont HeaderFont;
  uint32_t Color = 0;
  uint32_t ButtonFaceColor = 0;
  int Margin = 4;
  uint32_t Indent = 18;
  int HeaderHeight = 0;
  bool Border = false;
  int BorderWidth = 0;
  bool SolidLines = false;
  bool HorzGridLines = false;
  bool VertGridLines = false;
  // The tree's own alignment and direction, for a tree without columns.
  TAlignment Alignment = TAlignment::taLeftJustify;
  bool RightToLeft = false;
  int ClientWidth = 0;
  int PixelsPerInch = 96;
  TLTExportMode ExportMode = TLTExportMode::emAll;
};

// What an export asks of its tree while it runs. Exceptions of the
// handlers pass to the export's caller.
class TExportHost {
 public:
  virtual ~TExportHost() = default;
  virtual std::u16string CellText(PLazyNode node, int column) = 0;
  // The cell's font after OnPaintText; changed tells whether the handler
  // changed the tree's font.
  virtual TExportFont CellFont(PLazyNode /*node*/, int /*column*/, const TExportFont& treeFont,
                               bool& changed) {
    changed = false;
    return treeFont;
  }
  virtual void BeforeHeader(TLTExportType /*type*/) {}
  virtual void AfterHeader(TLTExportType /*type*/) {}
  virtual void BeforeColumn(TLTExportType /*type*/, int /*column*/) {}
  virtual void AfterColumn(TLTExportType /*type*/, int /*column*/) {}
  // False skips the node.
  virtual bool BeforeNode(TLTExportType /*type*/, PLazyNode /*node*/) { return true; }
  virtual void AfterNode(TLTExportType /*type*/, PLazyNode /*node*/) {}
  // The active code page's 8-bit text (unknown characters become '?').
  virtual std::string ToAnsi(std::u16string_view text);
};

// The nodes of an export with their levels below the root, in tree order.
struct TExportNode {
  PLazyNode Node;
  uint32_t Level;
};

// The shortest UTF-8 of each code point; a lone surrogate is dropped.
std::string EncodeUtf8(std::u16string_view text);
// &, <, >, " as character references, for texts inside HTML.
std::string EscapeHtml(std::string_view utf8);
// Wraps an HTML text as the clipboard's "HTML Format": a 97-byte header
// of offsets, then the document around the fragment.
void WrapClipboardHtml(std::string& s);

std::string ExportHtml(const std::vector<TExportNode>& nodes, const TExportSettings& settings,
                       TExportHost& host, std::u16string_view caption);
std::string ExportRtf(const std::vector<TExportNode>& nodes, const TExportSettings& settings,
                      TExportHost& host);
std::string ExportText(const std::vector<TExportNode>& nodes, const TExportSettings& settings,
                       TExportHost& host, std::string_view separator);
std::u16string ExportUnicode(const std::vector<TExportNode>& nodes, const TExportSettings& settings,
                             TExportHost& host, std::u16string_view separator);

}  // namespace kelm::lazytree
