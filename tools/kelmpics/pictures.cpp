#include "pictures.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace kelmpics {

namespace {
constexpr double kPi = 3.14159265358979323846;
}  // namespace

namespace {

const Rgba kWhite = Argb(0xFFFFFFFF);
const Rgba kGreenLight = Argb(0xFF5DBB63), kGreenDark = Argb(0xFF1B6B22);
const Rgba kBlue = Argb(0xFF447AA1), kBlueLight = Argb(0xFF8DBCDD), kBlueDark = Argb(0xFF2F5D80);

// A point on a circle, `degrees` counter-clockwise from the x axis (y down).
struct Pt {
  double x, y;
};
Pt OnCircle(double cx, double cy, double r, double degrees) {
  const double a = degrees * kPi / 180;
  return {cx + r * std::cos(a), cy - r * std::sin(a)};
}

// A title-bar button's rounded tile with its outline.
Image ButtonTile() {
  Image im(20, 19);
  im.Fill(RoundRect(1, 1, 19, 18, 3.5), Argb(0xFF9DB8CB));
  im.Fill(RoundRect(2, 2, 18, 17, 2.5), VerticalGradient(2, kWhite, 17, Argb(0xFFE2EDF3)));
  return im;
}

}  // namespace

Image Mark(int width, int height) {
  Image im(width, height);
  // Drawn on a 50-unit square centred in the image.
  const double k = std::min(width, height) / 50.0;
  const double ox = (width - 50 * k) / 2, oy = (height - 50 * k) / 2;
  auto X = [&](double u) { return ox + u * k; };
  auto Y = [&](double v) { return oy + v * k; };
  im.Fill(Circle(X(25), Y(25), 24 * k), VerticalGradient(Y(1), kGreenLight, Y(49), kGreenDark));
  // An open ring with an arrow head turning back: time going back.
  im.Fill(Arc(X(25), Y(25), 13 * k, 18 * k, 70, 340), kWhite);
  const Pt outer = OnCircle(25, 25, 22, 345), inner = OnCircle(25, 25, 9, 345),
           tip = OnCircle(25, 25, 15.5, 20);
  im.Fill(Triangle(X(outer.x), Y(outer.y), X(inner.x), Y(inner.y), X(tip.x), Y(tip.y)), kWhite);
  // The clock's hands.
  const double hand = std::max(1.0, 3.2 * k);
  im.Fill(Segment(X(25), Y(25), X(25), Y(17), hand), kWhite);
  im.Fill(Segment(X(25), Y(25), X(30.5), Y(28.5), hand), kWhite);
  return im;
}

std::vector<Image> SnapshotImages() {
  std::vector<Image> images(3, Image(32, 32));
  // 1: a camera, the snapshot taken.
  Image& shot = images[1];
  shot.Fill(RoundRect(11, 6, 20, 11, 1.5), kBlueDark);
  shot.Fill(RoundRect(4, 9, 28, 26, 3), VerticalGradient(9, kBlueLight, 26, kBlue));
  shot.Fill(Circle(16, 17.5, 6.5), kWhite);
  shot.Fill(Circle(16, 17.5, 4.5), VerticalGradient(13, kBlue, 22, kBlueDark));
  shot.Fill(Circle(14.8, 16.3, 1.3), Argb(0xC0FFFFFF));
  shot.Fill(RoundRect(22, 11.5, 25.5, 13.5, 0.8), Argb(0xFFFFE9A0));
  // 2: the state the system is in now: a ticked green disc.
  Image& now = images[2];
  now.Fill(Circle(16, 16, 10.5), VerticalGradient(5.5, kGreenLight, 26.5, kGreenDark));
  now.Fill(Union(Segment(10.5, 16.5, 14.5, 20.5, 2.8), Segment(14.5, 20.5, 21.5, 11.5, 2.8)),
           kWhite);
  return images;
}

Image MinimiseButton() {
  Image im = ButtonTile();
  im.Fill(Segment(6, 12.5, 14, 12.5, 2.2), kBlue);
  return im;
}

Image CloseButton() {
  Image im = ButtonTile();
  const Rgba red = Argb(0xFFB8402F);
  im.Fill(Union(Segment(6.5, 6, 13.5, 13, 2.2), Segment(13.5, 6, 6.5, 13, 2.2)), red);
  return im;
}

Image HeaderTile() {
  // 8 wide: the diagonal lines repeat every 8 pixels, so tiles meet
  // seamlessly; as high as the header, so it never repeats downwards.
  Image im(8, 90);
  im.Fill([](double, double) { return true; },
          VerticalGradient(0, Argb(0xFFE4EFF5), 90, Argb(0xFFFBFDFE)));
  for (int y = 0; y < 90; ++y)
    for (int x = 0; x < 8; ++x)
      if ((x + y) % 8 == 0) im.Set(x, y, Mix(im.At(x, y), kBlue, 0.06));
  return im;
}

Image CropPicture() {
  Image im(16, 16);
  // The crop tool's two marks: one holds the top-left corner of what stays,
  // the other its bottom-right; where they cross is the kept area.
  im.Fill(Union(Segment(4.5, 1.5, 4.5, 11.5, 2), Segment(4.5, 11.5, 14.5, 11.5, 2)), kBlueDark);
  im.Fill(Union(Segment(1.5, 4.5, 11.5, 4.5, 2), Segment(11.5, 4.5, 11.5, 14.5, 2)), kBlue);
  return im;
}

std::vector<PictureFile> MakePictureFiles() {
  const std::vector<Image> snapshots = SnapshotImages();
  const std::vector<Image> tray = {Mark(16, 16)};
  const std::vector<Image> icon = {Mark(16, 16), Mark(32, 32), Mark(48, 48)};
  auto strip = [](const std::vector<Image>& images) {
    Image view(images[0].Width() * static_cast<int>(images.size()), images[0].Height());
    for (size_t i = 0; i < images.size(); ++i)
      view.Draw(images[i], images[0].Width() * static_cast<int>(i), 0);
    return view;
  };
  return {
      {"logo.png", EncodePng(Mark(50, 50))},         {"title_icon.png", EncodePng(Mark(19, 18))},
      {"btn_min.png", EncodePng(MinimiseButton())},  {"btn_close.png", EncodePng(CloseButton())},
      {"header_tile.png", EncodePng(HeaderTile())},  {"images32.bmp", EncodeBmpStrip(snapshots)},
      {"images32.png", EncodePng(strip(snapshots))}, {"tray16.bmp", EncodeBmpStrip(tray)},
      {"tray16.png", EncodePng(strip(tray))},        {"kelm.ico", EncodeIco(icon)},
      {"kelm_icon48.png", EncodePng(icon.back())},   {"crop.png", EncodePng(CropPicture())},
  };
}

std::optional<std::string> FillForm(
    const std::string& form, const std::function<std::optional<Bytes>(const std::string&)>& file,
    std::string& error) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  size_t p = 0;
  bool inString = false;
  while (p < form.size()) {
    const char c = form[p];
    // Quoted texts may hold braces of their own.
    if (c == '\'') inString = !inString;
    if (c != '{' || inString) {
      out.push_back(c);
      ++p;
      continue;
    }
    const size_t close = form.find('}', p);
    if (close == std::string::npos) {
      error = "'}' expected";
      return std::nullopt;
    }
    const std::string inside = form.substr(p + 1, close - p - 1);
    const bool isHex = std::all_of(inside.begin(), inside.end(), [](unsigned char ch) {
      return std::isxdigit(ch) || std::isspace(ch);
    });
    if (isHex) {
      out.append(form, p, close - p + 1);
    } else {
      const std::optional<Bytes> data = file(inside);
      if (!data) {
        error = "no picture named " + inside;
        return std::nullopt;
      }
      out.push_back('{');
      for (size_t i = 0; i < data->size(); ++i) {
        if (i % 32 == 0) out += "\r\n";
        out.push_back(kHex[(*data)[i] >> 4]);
        out.push_back(kHex[(*data)[i] & 15]);
      }
      out.push_back('}');
    }
    p = close + 1;
  }
  return out;
}

}  // namespace kelmpics
