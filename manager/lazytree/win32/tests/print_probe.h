// The pixels a window prints into a 32-bit top-down DIB section of
// width x height (WM_PRINTCLIENT for the client area, WM_PRINT with
// PRF_NONCLIENT for the whole window), or shows on the screen, as
// 0x00RRGGBB.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace kelm::lazytree::probe {

// Runs draw on a memory DC holding a width x height DIB section, then
// answers its pixels.
inline std::vector<uint32_t> DibPixels(int width, int height,
                                       const std::function<void(HDC)>& draw) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP dib = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(dc, dib);
  draw(dc);
  GdiFlush();
  std::vector<uint32_t> pixels(static_cast<const uint32_t*>(bits),
                               static_cast<const uint32_t*>(bits) + width * height);
  for (uint32_t& p : pixels) p &= 0xFFFFFF;
  SelectObject(dc, old);
  DeleteObject(dib);
  DeleteDC(dc);
  return pixels;
}

// What the print leaves unpainted shows as background.
inline std::vector<uint32_t> PrintWindowPixels(HWND window, int width, int height,
                                               UINT message = WM_PRINTCLIENT,
                                               LPARAM flags = PRF_CLIENT,
                                               COLORREF background = RGB(128, 128, 128)) {
  return DibPixels(width, height, [&](HDC dc) {
    RECT all{0, 0, width, height};
    HBRUSH brush = CreateSolidBrush(background);
    FillRect(dc, &all, brush);
    DeleteObject(brush);
    SendMessageW(window, message, reinterpret_cast<WPARAM>(dc), flags);
  });
}

// The window's client area as the screen shows it now.
inline std::vector<uint32_t> ScreenPixels(HWND window, int width, int height) {
  return DibPixels(width, height, [&](HDC dc) {
    HDC screen = GetDC(window);
    BitBlt(dc, 0, 0, width, height, screen, 0, 0, SRCCOPY);
    ReleaseDC(window, screen);
  });
}

inline COLORREF PixelColor(const std::vector<uint32_t>& pixels, int width, int x, int y) {
  const uint32_t p = pixels[(static_cast<size_t>(y) * width) + static_cast<size_t>(x)];
  return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
}

}  // namespace kelm::lazytree::probe
