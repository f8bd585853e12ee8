// The string tree's exports: the tree's values handed to the portable
// builders, cell fonts through OnPaintText, and the clipboard's texts.
#include <cstring>

#include "classlib/codepage.h"
#include "classlib/graphics.h"
#include "lazytree/lazy_string_tree.h"
#include "lazytree/tree_clipboard.h"

namespace kelm::lazytree {

namespace {

// Carries the name (widened from ANSI), size, height, RGB colour and only the bold, italic and
// underline styles into the portable font; the builders compare these values to spot a changed
// cell font.
TExportFont FontValues(const classlib::TFont& font) {
  TExportFont f;
  f.Name = classlib::AnsiToWide(font.Name());
  f.Size = font.Size();
  f.Height = font.Height();
  f.Color = classlib::ColorToRGB(font.Color());
  f.Bold = font.Style().Contains(classlib::fsBold);
  f.Italic = font.Style().Contains(classlib::fsItalic);
  f.Underline = font.Style().Contains(classlib::fsUnderline);
  return f;
}

// Returns a movable, zero-filled global block holding a copy of size bytes, or null when
// allocation or locking fails (a block that could not be locked is freed first). The caller owns
// the returned handle, and callers pass sizes that include the terminating null.
HGLOBAL GlobalCopy(const void* data, size_t size) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT | GMEM_SHARE, size);
  void* p = block ? GlobalLock(block) : nullptr;
  if (!p) {
    if (block) GlobalFree(block);
    return nullptr;
  }
  std::memcpy(p, data, size);
  GlobalUnlock(block);
  return block;
}

// The user's list separator, "," when the locale gives none.
std::string ListSeparator() {
  char buffer[8] = {};
  // The call counts the terminator in its result, so 0 (failure, which includes a separator too
  // long for the 8-character buffer) and 1 (empty text) both fall back.
  if (GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SLIST, buffer, sizeof buffer) <= 1) return ",";
  return buffer;
}

}  // namespace

// The tree's answers to the builders: texts, OnPaintText's fonts, the
// export events.
class TCustomLazyStringTree::TExportAdapter final : public TExportHost {
 public:
  // Holds only a reference, so an adapter lives on the stack for the length of one export call.
  explicit TExportAdapter(TCustomLazyStringTree& tree) : tree_(tree) {}
  std::u16string CellText(PLazyNode node, int column) override {
    return tree_.GetText(node, column);
  }
  TExportFont CellFont(PLazyNode node, int column, const TExportFont& treeFont,
                       bool& changed) override {
    TCanvas* canvas = tree_.Canvas();
    // The canvas font is reset to the tree's font before each cell, so a change OnPaintText made
    // for an earlier cell cannot carry over; afterwards the canvas keeps whatever the handler last
    // set.
    canvas->Font()->Assign(tree_.Font());
    tree_.DoPaintText(node, canvas, column, ttNormal);
    TExportFont font = FontValues(*canvas->Font());
    changed = font != treeFont;
    return font;
  }
  void BeforeHeader(TLTExportType type) override {
    if (tree_.OnBeforeHeaderExport) tree_.OnBeforeHeaderExport(&tree_, type);
  }
  void AfterHeader(TLTExportType type) override {
    if (tree_.OnAfterHeaderExport) tree_.OnAfterHeaderExport(&tree_, type);
  }
  void BeforeColumn(TLTExportType type, int column) override {
    if (tree_.OnBeforeColumnExport) tree_.OnBeforeColumnExport(&tree_, type, column);
  }
  void AfterColumn(TLTExportType type, int column) override {
    if (tree_.OnAfterColumnExport) tree_.OnAfterColumnExport(&tree_, type, column);
  }
  // allowed starts true, so a node is exported unless a handler clears it.
  bool BeforeNode(TLTExportType type, PLazyNode node) override {
    bool allowed = true;
    if (tree_.OnBeforeNodeExport) tree_.OnBeforeNodeExport(&tree_, type, node, allowed);
    return allowed;
  }
  void AfterNode(TLTExportType type, PLazyNode node) override {
    if (tree_.OnAfterNodeExport) tree_.OnAfterNodeExport(&tree_, type, node);
  }

 private:
  TCustomLazyStringTree& tree_;
};

// Lists the nodes of the chosen source in that source's walking order, each with its level for
// indenting; a source value the switch does not handle gives an empty list.
std::vector<TExportNode> TCustomLazyStringTree::ExportNodes(TExportSource source) {
  std::vector<TExportNode> nodes;
  auto add = [&](PLazyNode n) { nodes.push_back({n, GetNodeLevel(n)}); };
  switch (source) {
    case TExportSource::All:
      for (PLazyNode n = GetFirst(); n; n = GetNext(n)) add(n);
      break;
    case TExportSource::Initialized:
      for (PLazyNode n = GetFirstInitialized(); n; n = GetNextInitialized(n)) add(n);
      break;
    case TExportSource::Selected:
      for (PLazyNode n = GetFirstSelected(); n; n = GetNextSelected(n)) add(n);
      break;
    case TExportSource::CutCopy:
      for (PLazyNode n = GetFirstCutCopy(); n; n = GetNextCutCopy(n)) add(n);
      break;
    case TExportSource::Visible:
      for (PLazyNode n = GetFirstVisible(nullptr, false); n; n = GetNextVisible(n, false)) add(n);
      break;
  }
  return nodes;
}

// Gathers everything the builders need besides cell texts, converting fonts and colours to
// portable values once per export.
TExportSettings TCustomLazyStringTree::ExportSettings() {
  TExportSettings s;
  const THeaderLayout& layout = HeaderObject()->Layout();
  if (layout.Count() > 0) {
    // Columns come in display order and keep their own index for text lookups: if positions map to
    // indices 2, 0, 1 and column 0 is hidden, Columns holds 2 then 1. Invalid indices are skipped.
    for (int32_t index : layout.PositionToIndex()) {
      if (!layout.ColumnIndexValid(index) || !layout.Column(index).Visible()) continue;
      const TLazyTreeColumn* item = HeaderObject()->Columns()->Items(index);
      TExportColumn c;
      c.Index = index;
      c.Text = item->Text();
      c.Width = layout.Column(index).Width;
      c.Alignment = item->Alignment();
      c.CaptionAlignment = item->CaptionAlignment();
      c.RightToLeft = item->BiDiMode() != TBiDiMode::bdLeftToRight;
      c.ParentColor = layout.Column(index).Options.Contains(coParentColor);
      c.Color = classlib::ColorToRGB(item->Color());
      s.Columns.push_back(c);
    }
  }
  s.MainColumn = HeaderMainColumn();
  s.Font = FontValues(*Font());
  s.HeaderFont = FontValues(*HeaderObject()->Font());
  s.Color = classlib::ColorToRGB(Color());
  s.ButtonFaceColor = classlib::ColorToRGB(classlib::clBtnFace);
  s.Margin = Margin;
  s.Indent = Indent;
  s.HeaderHeight = HeaderObject()->Height();
  s.Border = BorderStyle() != classlib::TBorderStyle::bsNone;
  s.BorderWidth = BorderWidth();
  s.SolidLines = LineStyle() == lsSolid;
  const TLTPaintOptions paint = TreeOptions()->PaintOptions();
  s.HorzGridLines = paint.Contains(toShowHorzGridLines);
  s.VertGridLines = paint.Contains(toShowVertGridLines);
  s.Alignment = Alignment;
  s.RightToLeft = BiDiMode() != classlib::TBiDiMode::bdLeftToRight;
  s.ClientWidth = ClientWidth();
  HDC screen = GetDC(nullptr);
  s.PixelsPerInch = GetDeviceCaps(screen, LOGPIXELSX);
  ReleaseDC(nullptr, screen);
  // ExportMode keeps the value TExportSettings starts with unless the options object is a
  // TCustomStringTreeOptions.
  if (auto* options = dynamic_cast<TCustomStringTreeOptions*>(TreeOptions()))
    s.ExportMode = options->ExportMode;
  return s;
}

std::string TCustomLazyStringTree::ExportHtml(TExportSource source, const std::u16string& caption) {
  TExportAdapter host(*this);
  return lazytree::ExportHtml(ExportNodes(source), ExportSettings(), host, caption);
}

std::string TCustomLazyStringTree::ExportRtf(TExportSource source) {
  TExportAdapter host(*this);
  return lazytree::ExportRtf(ExportNodes(source), ExportSettings(), host);
}

std::string TCustomLazyStringTree::ExportText(TExportSource source, const std::string& separator) {
  TExportAdapter host(*this);
  return lazytree::ExportText(ExportNodes(source), ExportSettings(), host, separator);
}

std::u16string TCustomLazyStringTree::ExportUnicode(TExportSource source,
                                                    const std::u16string& separator) {
  TExportAdapter host(*this);
  return lazytree::ExportUnicode(ExportNodes(source), ExportSettings(), host, separator);
}

// Gives a global block holding the tree's text in one clipboard format, or null when the format is
// not one of these or the export is empty, so the caller can report its own result.
HGLOBAL TCustomLazyStringTree::ClipboardText(UINT format, TExportSource source) {
  const TTreeClipboardFormats& formats = TreeClipboardFormats();
  std::string text;
  if (format == CF_UNICODETEXT) {
    const std::u16string wide = ExportUnicode(source, u"\t");
    if (wide.empty()) return nullptr;
    // UTF-16 with a tab between cells; the size counts the terminator, so "ab" takes (2 + 1) * 2 =
    // 6 bytes.
    return GlobalCopy(wide.c_str(), (wide.size() + 1) * sizeof(char16_t));
  }
  if (format == CF_TEXT) {
    text = ExportText(source, "\t");
  } else if (format == formats.Csv) {
    text = ExportText(source, ListSeparator());
  } else if (format == formats.Rtf || format == formats.RtfNoObjects) {
    text = ExportRtf(source);
  } else if (format == formats.Html) {
    text = ExportHtml(source);
    // Only non-empty HTML is passed through WrapClipboardHtml.
    if (!text.empty()) WrapClipboardHtml(text);
  } else {
    return nullptr;
  }
  if (text.empty()) return nullptr;
  // One byte more than the text, for its terminating null.
  return GlobalCopy(text.c_str(), text.size() + 1);
}

HRESULT TCustomLazyStringTree::RenderData(const FORMATETC& formatEtcIn, STGMEDIUM& medium,
                                          bool isClipboard) {
  // The base tree's formats are tried first; text formats are rendered only when that fails.
  const HRESULT base = TBaseLazyTree::RenderData(formatEtcIn, medium, isClipboard);
  if (SUCCEEDED(base)) return base;
  try {
    HGLOBAL text = ClipboardText(formatEtcIn.cfFormat,
                                 isClipboard ? TExportSource::CutCopy : TExportSource::Selected);
    // With no text, the base class's failure code is returned unchanged.
    if (!text) return base;
    // The medium is zeroed so pUnkForRelease is null: the receiver owns the global block and frees
    // it with ReleaseStgMedium.
    medium = STGMEDIUM{};
    medium.tymed = TYMED_HGLOBAL;
    medium.hGlobal = text;
    return S_OK;
  } catch (...) {
    // No exception crosses this COM call; any exception becomes E_FAIL.
    return E_FAIL;
  }
}

}  // namespace kelm::lazytree
