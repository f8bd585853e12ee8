// A 10,000-row string grid styled from the embedded book in a real scene
// window with real input: the wheel and Page Down scroll it, a click
// selects a cell and frames it, typing edits the cell and stores the value,
// a header drag reorders the columns, a grip drag resizes one (its line
// moves), and an odd row is shaded.
#include <windows.h>

#include <gtest/gtest.h>

#include "scene/sg_control_action.h"  // first: it undoes the Win32 FindResource macro

#include <cmath>
#include <cstdlib>
#include <string>

#include "classlib/classdef.h"
#include "scene/sg_primitives.h"
#include "scene/sg_scene.h"
#include "scenectrls/sg_grid.h"
#include "ctrl_window.h"
#include "message_pump.h"

namespace kelm::scenectrls {
namespace {

using classlib::New;
using test::MouseAt;

constexpr int kLeft = 100, kTop = 100;
constexpr int kRows = 10000;

void ClickAt(int x, int y) {
  MouseAt(x, y);
  MouseAt(x, y, MOUSEEVENTF_LEFTDOWN);
  MouseAt(x, y, MOUSEEVENTF_LEFTUP);
  test::PumpFor(30);
}

bool Near(COLORREF c, int r, int g, int b, int tolerance = 24) {
  return std::abs(GetRValue(c) - r) <= tolerance && std::abs(GetGValue(c) - g) <= tolerance &&
         std::abs(GetBValue(c) - b) <= tolerance;
}

std::u16string Value(int col, int row) {
  const std::string s = std::to_string(row) + "," + std::to_string(col);
  return std::u16string(s.begin(), s.end());
}

class GridWindow : public test::SceneWindow {
 protected:
  void SetUp() override {
    MakeWindow(kLeft, kTop, 500, 400);
    grid = Add<TsgStringGrid>(20, 20, 400, 300);
    grid->Animated = false;
    grid->SetRowCount(kRows);
    for (const char16_t* name : {u"A", u"B", u"C"}) {
      auto* column = New<TsgStringColumn>(form);
      grid->AddObject(column);
      column->SetHeader(name);
    }
    for (int c = 0; c < 3; ++c) {
      std::vector<std::u16string>& strings = *grid->ColumnStrings(c);
      for (int r = 0; r < kRows; ++r) strings[static_cast<size_t>(r)] = Value(c, r);
    }
    grid->SetAlternatingRowBackground(true);
    grid->Realign();
    Show();
  }
  // A point given in the grid's content (rows from row 0) in the client;
  // the canvas puts pixel centres on whole coordinates.
  POINT ContentPoint(float x, float y) {
    const scene::TsgPoint p = grid->Content()->LocalToAbsolute({x, y});
    return {std::lround(p.X), std::lround(p.Y)};
  }
  POINT RowPoint(int row, float x) {
    return ContentPoint(x, (static_cast<float>(row) + 0.5f) * grid->RowHeight());
  }
  POINT ClientOf(scene::TsgVisualObject* v, float x, float y) {
    const scene::TsgPoint p = v->LocalToAbsolute({x, y});
    return {std::lround(p.X), std::lround(p.Y)};
  }
  std::u16string CellText(int col, int row) {
    scene::TsgControl* cell = grid->Column(col)->CellForRow(row);
    return cell ? cell->GetData().ToString() : u"<none>";
  }

  TsgStringGrid* grid = nullptr;
};

TEST_F(GridWindow, TheWheelAndPageDownScrollTheRows) {
  ASSERT_NE(grid->VScrollBar(), nullptr) << "the embedded book has no grid style";
  ASSERT_TRUE(grid->VScrollBar()->Visible());
  const POINT mid = RowPoint(3, 150);
  MouseAt(kLeft + mid.x, kTop + mid.y, MOUSEEVENTF_WHEEL, static_cast<DWORD>(-WHEEL_DELTA));
  ASSERT_TRUE(test::PumpUntil([&] { return grid->TopRow() > 0; }, 3000));
  const int top = grid->TopRow();
  EXPECT_EQ(CellText(0, top), Value(0, top));
  EXPECT_EQ(CellText(2, top + 3), Value(2, top + 3));

  // Focused by a click, the grid pages down by key.
  const POINT row = RowPoint(top + 1, 150);
  ClickAt(kLeft + row.x, kTop + row.y);
  ASSERT_TRUE(test::PumpUntil([&] { return grid->SelectedRow() == top + 1; }, 2000));
  const int page = std::min(grid->RowCount(), grid->VisibleRows());
  for (int i = 1; i <= 3; ++i) {
    test::Press(VK_NEXT);
    ASSERT_TRUE(test::PumpUntil([&] { return grid->SelectedRow() == top + 1 + i * page; }, 2000))
        << grid->SelectedRow();
  }
  const int selected = grid->SelectedRow();
  EXPECT_GT(grid->TopRow(), top + page);
  EXPECT_EQ(CellText(1, selected), Value(1, selected));
  // The end of the data.
  test::Press(VK_END, {VK_CONTROL});
  ASSERT_TRUE(test::PumpUntil([&] { return grid->SelectedRow() == kRows - 1; }, 2000));
  EXPECT_EQ(CellText(0, kRows - 1), Value(0, kRows - 1));
}

TEST_F(GridWindow, AClickFramesTheCellAndTypingEditsIt) {
  const POINT at = RowPoint(4, 150);  // column 1, row 4
  ClickAt(kLeft + at.x, kTop + at.y);
  ASSERT_TRUE(test::PumpUntil(
      [&] { return grid->SelectedRow() == 4 && grid->SelectedColumn() == 1; }, 2000));
  // The frame's stroke along the cell's top, inset by its padding (the
  // canvas puts pixel centres on whole coordinates).
  scene::TsgVisualObject* frame = grid->FocusPart();
  ASSERT_NE(frame, nullptr);
  const scene::TsgPoint edge = frame->LocalToAbsolute({frame->Width() / 2, 0});
  const int fx = std::lround(edge.X), fy = std::lround(edge.Y);
  EXPECT_TRUE(test::PumpUntil([&] { return Near(Pixel(fx, fy), 0x1F, 0x5F, 0xA8, 40); }, 2000))
      << std::hex << Pixel(fx, fy);
  // Under the frame's inside: the selection band.
  const POINT inside = RowPoint(4, 190);
  EXPECT_TRUE(Near(Pixel(inside.x, inside.y), 0x9D, 0xB9, 0xD6, 8))
      << std::hex << Pixel(inside.x, inside.y);

  test::TypeLetters("xyz");
  scene::TsgControl* cell = grid->Column(1)->CellForRow(4);
  ASSERT_NE(cell, nullptr);
  ASSERT_TRUE(test::PumpUntil(
      [&] { return cell->GetData().ToString().find(u"xyz") != std::u16string::npos; }, 2000));
  EXPECT_EQ((*grid->ColumnStrings(1))[4], Value(1, 4)) << "stored only when the edit ends";
  test::Press(VK_RETURN);
  EXPECT_TRUE(test::PumpUntil([&] { return host->GetFocused() == grid; }, 2000));
  EXPECT_EQ((*grid->ColumnStrings(1))[4], cell->GetData().ToString());
  EXPECT_NE((*grid->ColumnStrings(1))[4], Value(1, 4));
}

TEST_F(GridWindow, HeaderDragReordersAndAGripResizes) {
  TsgHeader* header = grid->HeaderPart();
  ASSERT_NE(header, nullptr);
  std::vector<TsgHeaderItem*> items = header->Items();
  ASSERT_EQ(items.size(), 3u);
  // Column A dragged onto column C.
  const POINT from = ClientOf(items[0], 40, header->Height() / 2);
  const POINT to = ClientOf(items[2], 40, header->Height() / 2);
  test::MouseThroughApplication(kLeft + from.x, kTop + from.y);
  test::MouseThroughApplication(kLeft + from.x, kTop + from.y, MOUSEEVENTF_LEFTDOWN);
  test::MouseThroughApplication(kLeft + (from.x + to.x) / 2, kTop + from.y);
  test::MouseThroughApplication(kLeft + to.x, kTop + to.y - 1);
  test::MouseThroughApplication(kLeft + to.x, kTop + to.y);
  test::MouseThroughApplication(kLeft + to.x, kTop + to.y, MOUSEEVENTF_LEFTUP);
  ASSERT_TRUE(test::PumpUntil([&] { return grid->Column(2)->Header() == u"A"; }, 3000));
  EXPECT_EQ(grid->Column(0)->Header(), u"B");
  EXPECT_EQ(CellText(0, 2), Value(1, 2)) << "the values follow their column";
  test::MouseAt(kLeft + 480, kTop + 380);

  // The line after the first column, on an even (white) row.
  const float width = grid->Column(0)->Width();
  const POINT line = ContentPoint(width + 0.5f, 2.5f * grid->RowHeight());
  const COLORREF lineColour = RGB(0xC8, 0xCD, 0xD3);
  EXPECT_TRUE(test::PumpUntil([&] { return Pixel(line.x, line.y) == lineColour; }, 2000))
      << std::hex << Pixel(line.x, line.y);
  // Its right grip dragged 40 to the right.
  items = header->Items();
  scene::TsgVisualObject* grip = items[0]->RightGrip();
  const POINT g = ClientOf(grip, grip->Width() / 2, header->Height() / 2);
  MouseAt(kLeft + g.x, kTop + g.y);
  MouseAt(kLeft + g.x, kTop + g.y, MOUSEEVENTF_LEFTDOWN);
  MouseAt(kLeft + g.x + 20, kTop + g.y);
  MouseAt(kLeft + g.x + 40, kTop + g.y);
  MouseAt(kLeft + g.x + 40, kTop + g.y, MOUSEEVENTF_LEFTUP);
  ASSERT_TRUE(test::PumpUntil([&] { return grid->Column(0)->Width() > width + 30; }, 2000))
      << grid->Column(0)->Width();
  EXPECT_NEAR(grid->Column(0)->Width(), width + 40, 2);
  const POINT moved = ContentPoint(grid->Column(0)->Width() + 0.5f, 2.5f * grid->RowHeight());
  EXPECT_TRUE(test::PumpUntil([&] { return Pixel(moved.x, moved.y) == lineColour; }, 2000))
      << std::hex << Pixel(moved.x, moved.y);
  EXPECT_EQ(Pixel(line.x, line.y), RGB(255, 255, 255)) << std::hex << Pixel(line.x, line.y);
}

TEST_F(GridWindow, OddRowsAreShaded) {
  const POINT even = RowPoint(2, 290), odd = RowPoint(3, 290);
  // Away from the selected row 0 and from the texts at the cells' left.
  EXPECT_EQ(Pixel(even.x, even.y), RGB(255, 255, 255)) << std::hex << Pixel(even.x, even.y);
  const COLORREF c = Pixel(odd.x, odd.y);
  // White under #20000000.
  EXPECT_NEAR(GetRValue(c), 223, 2) << std::hex << c;
  EXPECT_EQ(GetRValue(c), GetBValue(c));
}

}  // namespace
}  // namespace kelm::scenectrls
