// Path data: builders, text and stream forms, arcs and flattening.
#include "scene/sg_path.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "classlib/classdef.h"
#include "classlib/streams.h"
#include "scene/sg_classes.h"
#include "scene/sg_resources.h"

namespace kelm::scene {

using classlib::TFiler;
using classlib::TPersistent;
using classlib::TStream;

CL_CLASS(TsgPathData) {
  // The text form is not stored; the points are written as the binary "Path" property in
  // DefineProperties.
  c.Str("Data", &TsgPathData::GetData, &TsgPathData::SetData).Stored(false);
  // A weak link, found again through the name: only the name is stored.
  c.Object("Resource", &TsgPathData::Resource, &TsgPathData::SetResource).Stored(false);
  c.Str("ResourceName", &TsgPathData::ResourceName, &TsgPathData::SetResourceName);
}

namespace {

// 2π and π/2, in radians.
constexpr double kTwoPi = 6.283185307179586;
constexpr double kHalfPi = 1.5707963267948966;
// A curve is never cut into more samples than this, whatever its size
// against the bounds (huge coordinates in a stored path).
constexpr int kMaxCurveSamples = 10000;

// The points of one arc piece set: the first point of the first piece,
// then control 1, control 2 and end of every piece.
std::vector<TsgPoint> ArcPoints(double cx, double cy, double rx, double ry, double start,
                                double sweep) {
  std::vector<TsgPoint> out;
  // The sweep is clamped to one full turn either way; a near-zero sweep gives no points.
  sweep = std::clamp(sweep, -kTwoPi, kTwoPi);
  if (std::fabs(sweep) < 1e-10) return out;
  // Reduces start below one turn and keeps its sign. Example: 7 rad becomes about 0.717.
  start = start - kTwoPi * std::trunc(start / kTwoPi);
  double remaining = sweep;
  double s = start;
  bool first = true;
  for (;;) {
    double a = remaining;
    // Pieces are at most a quarter turn. A remainder up to π/2 + 0.01 is taken whole, so a sweep
    // of π makes exactly two pieces and no sliver.
    if (std::fabs(remaining) > kHalfPi + 0.01) a = remaining < 0 ? -kHalfPi : kHalfPi;
    // Builds a cubic for a unit arc lying symmetric about the x axis from -a/2 to a/2. For a =
    // π/2: x0 = y0 ≈ 0.7071, tx ≈ 0.3905, ty ≈ 0.3166, so each control point lies about 0.5523
    // from its end point along the tangent.
    const double x0 = std::cos(a / 2), y0 = std::sin(a / 2);
    const double tx = (1 - x0) * 4 / 3;
    const double ty = y0 - tx * x0 / y0;
    const double px[4] = {x0, x0 + tx, x0 + tx, x0};
    const double py[4] = {-y0, -ty, ty, y0};
    // Rotates the piece so its middle sits at angle s + a/2, then scales it by the radii and
    // shifts it to the centre.
    const double rot = s + a / 2;
    const double cs = std::cos(rot), sn = std::sin(rot);
    // Later pieces skip point 0, which equals the previous piece's end, so the result holds 1 + 3
    // × pieces points.
    for (int i = first ? 0 : 1; i < 4; ++i) {
      out.push_back({static_cast<float>(cx + rx * (px[i] * cs - py[i] * sn)),
                     static_cast<float>(cy + ry * (px[i] * sn + py[i] * cs))});
    }
    first = false;
    s += a;
    remaining -= a;
    if (std::fabs(remaining) < 1e-12) break;
  }
  return out;
}

// Reads little-endian whatever the host order is; LoadFloat then takes those bits as a float
// through memcpy.
uint32_t LoadLe32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

float LoadFloat(const uint8_t* p) {
  const uint32_t bits = LoadLe32(p);
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

void StoreLe32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

// Reader of the text form.
class PathParser {
 public:
  // The parser adds to path in place and keeps its own copy of the text.
  PathParser(TsgPathData& path, std::string text) : path_(path), s_(std::move(text)) {}

  // Reads a run of command letters and executes each one; Execute consumes the numbers that
  // follow. Parsing stops where a command is expected but none is found, for example at a number
  // left over after a command or at a trailing comma.
  void Run() {
    while (pos_ < s_.size()) {
      while (pos_ < s_.size() && s_[pos_] == ' ') ++pos_;
      const size_t run = pos_;
      while (pos_ < s_.size() && IsCommand(s_[pos_])) ++pos_;
      if (pos_ == run) break;  // no command where one is expected
      const std::string letters = s_.substr(run, pos_ - run);
      for (char c : letters) Execute(c);
    }
  }

 private:
  static bool IsCommand(char c) {
    return c != '\0' && std::strchr("zmlchvsqtaZMLCHVSQTA", c) != nullptr;
  }
  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

  // Takes digits, '.', 'e', and '-' only at the start or after 'e'. So "10-5" reads as 10 and then
  // -5, and '+' ends a number. A string that sgStrToFloat rejects reads as no number.
  bool Number(float& v) {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == ',')) ++pos_;
    const size_t start = pos_;
    while (pos_ < s_.size()) {
      const char c = s_[pos_];
      if (IsDigit(c) || c == '.' || c == 'e' ||
          (c == '-' && (pos_ == start || s_[pos_ - 1] == 'e')))
        ++pos_;
      else
        break;
    }
    if (pos_ == start) return false;
    try {
      v = sgStrToFloat(std::string_view(s_).substr(start, pos_ - start));
    } catch (...) {
      return false;
    }
    return true;
  }

  bool Pair(TsgPoint& p) { return Number(p.X) && Number(p.Y); }

  // A further set of numbers follows: after blanks and commas, a character
  // that starts a number.
  bool More() const {
    size_t p = pos_;
    while (p < s_.size() && (s_[p] == ' ' || s_[p] == ',')) ++p;
    return p < s_.size() && (IsDigit(s_[p]) || s_[p] == '-' || s_[p] == '.');
  }

  void Execute(char c) {
    // Lowercase commands are relative to the last point.
    const bool rel = c >= 'a' && c <= 'z';
    TsgPoint a, b, d;
    float f = 0;
    switch (c) {
      case 'M':
      case 'm':
        // The first pair is a move; any further pairs become lines.
        if (!Pair(a)) return;
        rel ? path_.MoveToRel(a) : path_.MoveTo(a);
        while (More()) {
          if (!Pair(a)) return;
          rel ? path_.LineToRel(a) : path_.LineTo(a);
        }
        break;
      case 'L':
      case 'l':
        // At least one pair is required; when a pair fails, the points added before it stay in the
        // path.
        do {
          if (!Pair(a)) return;
          rel ? path_.LineToRel(a) : path_.LineTo(a);
        } while (More());
        break;
      case 'H':
      case 'h':
        // Only one number is read. "H 10 20" adds one line, and the 20 then ends the parse.
        if (Number(f)) rel ? path_.HLineToRel(f) : path_.HLineTo(f);
        break;
      case 'V':
      case 'v':
        if (Number(f)) rel ? path_.VLineToRel(f) : path_.VLineTo(f);
        break;
      case 'C':
      case 'c':
        do {
          if (!Pair(a) || !Pair(b) || !Pair(d)) return;
          rel ? path_.CurveToRel(a, b, d) : path_.CurveTo(a, b, d);
        } while (More());
        break;
      case 'S':
      case 's':
        do {
          if (!Pair(a) || !Pair(b)) return;
          rel ? path_.SmoothCurveToRel(a, b) : path_.SmoothCurveTo(a, b);
        } while (More());
        break;
      case 'Z':
      case 'z':
        // The close record carries the start of the last move, which GetLastPoint then returns.
        path_.ClosePath();
        break;
      case 'Q':
      case 'q':
        // Quadratic curves are read past and add nothing.
        if (Pair(a)) Pair(b);
        break;
      case 'T':
      case 't':
        // One set is consumed, as for Q, so only a single set per letter is read past.
        Pair(a);
        break;
      case 'A':
      case 'a': {
        TsgPoint flags;
        // Reads the radii pair, the rotation in degrees, the large-arc and sweep flags as a number
        // pair, then the end point. Example: "A 5,5 0 0,1 10,0".
        if (!Pair(a) || !Number(f) || !Pair(flags) || !Pair(d)) return;
        // The arc starts at the last point, which is the origin on an empty path. AddArcSvg adds
        // only curves, no move or line to that start.
        const TsgPoint from = path_.GetLastPoint();
        if (rel) d = {from.X + d.X, from.Y + d.Y};
        path_.AddArcSvg(from, a, f, flags.X != 0, flags.Y != 0, d);
        break;
      }
      default:
        break;
    }
  }

  TsgPathData& path_;
  std::string s_;
  size_t pos_ = 0;
};

}  // namespace

// Appends a raw record. Only Clear, SetData, the resource setters, Assign and stream reading call
// Changed; the builder methods do not.
void TsgPathData::Add(int32_t kind, const TsgPoint& p) { points_.push_back({kind, p.X, p.Y}); }

void TsgPathData::Changed() {
  if (OnChange) OnChange(this);
}

TsgPoint TsgPathData::GetLastPoint() const {
  // An empty path reads as the origin, so relative commands on an empty path act as absolute ones.
  if (points_.empty()) return {0, 0};
  return {points_.back().X, points_.back().Y};
}

void TsgPathData::MoveTo(const TsgPoint& p) {
  Add(sgPathPointMoveTo, p);
  // Kept for ClosePath.
  start_ = p;
}

void TsgPathData::MoveToRel(const TsgPoint& d) {
  const TsgPoint l = GetLastPoint();
  MoveTo({l.X + d.X, l.Y + d.Y});
}

void TsgPathData::LineTo(const TsgPoint& p) { Add(sgPathPointLineTo, p); }

void TsgPathData::LineToRel(const TsgPoint& d) {
  const TsgPoint l = GetLastPoint();
  LineTo({l.X + d.X, l.Y + d.Y});
}

void TsgPathData::HLineTo(float x) { LineTo({x, GetLastPoint().Y}); }
void TsgPathData::HLineToRel(float dx) { LineToRel({dx, 0}); }
void TsgPathData::VLineTo(float y) { LineTo({GetLastPoint().X, y}); }
void TsgPathData::VLineToRel(float dy) { LineToRel({0, dy}); }

// Curve points are stored as consecutive triples of the same kind: control 1, control 2, end.
// Flattening, the text form and stream reading depend on this.
void TsgPathData::CurveTo(const TsgPoint& c1, const TsgPoint& c2, const TsgPoint& end) {
  Add(sgPathPointCurveTo, c1);
  Add(sgPathPointCurveTo, c2);
  Add(sgPathPointCurveTo, end);
}

void TsgPathData::CurveToRel(const TsgPoint& c1, const TsgPoint& c2, const TsgPoint& end) {
  const TsgPoint l = GetLastPoint();
  CurveTo({l.X + c1.X, l.Y + c1.Y}, {l.X + c2.X, l.Y + c2.Y}, {l.X + end.X, l.Y + end.Y});
}

void TsgPathData::SmoothCurveTo(const TsgPoint& c2, const TsgPoint& end) {
  TsgPoint c1 = c2;
  // The first control is the last point mirrored through the point before it. Example: previous
  // (8,2) and last (10,0) give (12,-2). With fewer than three points, the first control equals c2.
  if (points_.size() >= 3) {
    const TsgPathPoint& last = points_.back();
    const TsgPathPoint& prev = points_[points_.size() - 2];
    c1 = {last.X + (last.X - prev.X), last.Y + (last.Y - prev.Y)};
  }
  CurveTo(c1, c2, end);
}

void TsgPathData::SmoothCurveToRel(const TsgPoint& c2, const TsgPoint& end) {
  const TsgPoint l = GetLastPoint();
  SmoothCurveTo({l.X + c2.X, l.Y + c2.Y}, {l.X + end.X, l.Y + end.Y});
}

void TsgPathData::ClosePath() { Add(sgPathPointClose, start_); }

void TsgPathData::AddArc(const TsgPoint& center, const TsgPoint& radius, float startAngle,
                         float sweepAngle) {
  // Angles are in degrees. Example: centre (0,0), radius (10,10), start 0 and sweep 90 run from
  // (10,0) to (0,10).
  const std::vector<TsgPoint> pts =
      ArcPoints(center.X, center.Y, radius.X, radius.Y, double(startAngle) * kTwoPi / 360,
                double(sweepAngle) * kTwoPi / 360);
  if (pts.empty()) return;
  // The arc's first point starts the path on an empty path; otherwise a line joins it to the
  // current point.
  if (points_.empty())
    MoveTo(pts[0]);
  else
    LineTo(pts[0]);
  for (size_t i = 1; i + 2 < pts.size(); i += 3) CurveTo(pts[i], pts[i + 1], pts[i + 2]);
}

void TsgPathData::AddArcSvg(const TsgPoint& start, const TsgPoint& radius, float angle,
                            bool largeFlag, bool sweepFlag, const TsgPoint& end) {
  // Converts end points, radii, rotation and flags into a centre, a start angle and a signed
  // sweep. The start point itself is not added; it must already be the path's last point.
  double rx = std::fabs(double(radius.X)), ry = std::fabs(double(radius.Y));
  const double x1 = start.X, y1 = start.Y, x2 = end.X, y2 = end.Y;
  // Coinciding end points draw nothing and a zero radius draws a straight
  // line, as in SVG; the centre formulas would divide by zero.
  if (x1 == x2 && y1 == y2) return;
  if (rx == 0 || ry == 0) {
    LineTo(end);
    return;
  }
  const double phi = double(angle) * kTwoPi / 360;
  const double cp = std::cos(phi), sp = std::sin(phi);
  // Half the chord, rotated by -phi into the ellipse's own axes.
  const double dx2 = (x1 - x2) / 2, dy2 = (y1 - y2) / 2;
  const double x1p = cp * dx2 + sp * dy2;
  const double y1p = -sp * dx2 + cp * dy2;
  const double lambda = x1p * x1p / (rx * rx) + y1p * y1p / (ry * ry);
  // Radii too small to reach the end point are scaled up together until they just fit. Example:
  // (0,0) to (10,0) with radius 2 gives x1p = -5 and lambda = 6.25, so both radii become 5 and the
  // arc is a half circle.
  if (lambda > 1) {
    rx *= std::sqrt(lambda);
    ry *= std::sqrt(lambda);
  }
  // Of the two possible centres, this sign picks the one that matches the flags.
  const double sign = largeFlag == sweepFlag ? -1 : 1;
  const double num = rx * rx * ry * ry - rx * rx * y1p * y1p - ry * ry * x1p * x1p;
  const double den = rx * rx * y1p * y1p + ry * ry * x1p * x1p;
  // Clamping at zero keeps rounding from passing a tiny negative value to sqrt.
  const double sq = den > 0 ? std::sqrt(std::max(0.0, num / den)) : 0;
  const double cxp = sign * sq * rx * y1p / ry;
  const double cyp = sign * sq * -ry * x1p / rx;
  const double cx = cp * cxp - sp * cyp + (x1 + x2) / 2;
  const double cy = sp * cxp + cp * cyp + (y1 + y2) / 2;
  // u and v point from the centre to the start and the end in the unit-circle frame. theta1 is the
  // start angle and dtheta the signed angle from u to v.
  const double ux = (x1p - cxp) / rx, uy = (y1p - cyp) / ry;
  const double vx = (-x1p - cxp) / rx, vy = (-y1p - cyp) / ry;
  const double theta1 = std::atan2(uy, ux);
  double dtheta = std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
  // The flags force the sweep direction: with sweepFlag false the sweep is negative, otherwise
  // positive.
  if (!sweepFlag && dtheta > 0) dtheta -= kTwoPi;
  if (sweepFlag && dtheta < 0) dtheta += kTwoPi;
  // The arc is built around the origin without rotation, then each point is rotated by phi and
  // moved to the centre. Point 0, the start point, is skipped.
  const std::vector<TsgPoint> pts = ArcPoints(0, 0, rx, ry, theta1, dtheta);
  for (size_t i = 1; i + 2 < pts.size(); i += 3) {
    TsgPoint q[3];
    for (int k = 0; k < 3; ++k) {
      const double px = pts[i + k].X, py = pts[i + k].Y;
      q[k] = {static_cast<float>(cx + px * cp - py * sp),
              static_cast<float>(cy + px * sp + py * cp)};
    }
    CurveTo(q[0], q[1], q[2]);
  }
}

void TsgPathData::Clear() {
  // start_ is kept.
  points_.clear();
  Changed();
}

TsgRect TsgPathData::GetBounds() const {
  if (points_.empty()) return {0, 0, 0, 0};
  // Close records are skipped, since their coordinates repeat a move point.
  TsgRect r{65535, 65535, -65535, -65535};
  for (const TsgPathPoint& p : points_) {
    if (p.Kind == sgPathPointClose) continue;
    r.Left = std::min(r.Left, p.X);
    r.Top = std::min(r.Top, p.Y);
    r.Right = std::max(r.Right, p.X);
    r.Bottom = std::max(r.Bottom, p.Y);
  }
  // A path that is a horizontal or vertical line, or a single point, gets a width or height of
  // 0.001 instead of 0.
  if (r.Right - r.Left == 0) r.Right = r.Left + 0.001f;
  if (r.Bottom - r.Top == 0) r.Bottom = r.Top + 0.001f;
  return r;
}

// Scales about the origin. Close records are not changed.
void TsgPathData::Scale(float sx, float sy) {
  for (TsgPathPoint& p : points_) {
    if (p.Kind == sgPathPointClose) continue;
    p.X *= sx;
    p.Y *= sy;
  }
}

void TsgPathData::FlattenToPolygon(TsgPolygon& polygon, TsgPoint& size, float flatness) const {
  polygon.clear();
  size = {0, 0};
  if (points_.empty()) return;
  const TsgRect b = GetBounds();
  // The sample step is flatness times one hundredth of the smaller side, and at least 0.05.
  // Example: bounds 200×100 and flatness 0.5 give a step of 0.5, so a curve whose end lies 30 from
  // its first control gets 60 samples.
  const float scale = std::min(sgRectWidth(b) / 100, sgRectHeight(b) / 100);
  const float step = std::max(flatness * scale, 0.05f);
  TsgPoint start{0, 0}, cur{0, 0};
  for (size_t i = 0; i < points_.size(); ++i) {
    const TsgPathPoint& p = points_[i];
    switch (p.Kind) {
      case sgPathPointMoveTo:
        start = cur = {p.X, p.Y};
        polygon.push_back(cur);
        break;
      case sgPathPointLineTo:
        cur = {p.X, p.Y};
        polygon.push_back(cur);
        break;
      case sgPathPointCurveTo: {
        // A curve with fewer than three points left ends the flattening.
        if (i + 2 >= points_.size()) {
          i = points_.size();
          break;
        }
        const TsgPathPoint& c1 = points_[i];
        const TsgPathPoint& c2 = points_[i + 1];
        const TsgPathPoint& e = points_[i + 2];
        // The sample count comes from the distance between the first control point and the end,
        // not from the true length of the curve.
        const double dist = std::hypot(double(e.X) - c1.X, double(e.Y) - c1.Y);
        const double nf = std::round(dist / step);
        int n = nf < kMaxCurveSamples ? static_cast<int>(nf) : kMaxCurveSamples;
        if (n < 2) n = 2;
        // Power-basis coefficients, so that P(t) = a·t³ + b·t² + c·t + current point. The samples
        // include t = 0, which repeats the current vertex, and t = 1.
        const double cx = 3.0 * (c1.X - cur.X), bx = 3.0 * (c2.X - c1.X) - cx,
                     ax = double(e.X) - cur.X - cx - bx;
        const double cy = 3.0 * (c1.Y - cur.Y), by = 3.0 * (c2.Y - c1.Y) - cy,
                     ay = double(e.Y) - cur.Y - cy - by;
        for (int k = 0; k < n; ++k) {
          const double t = double(k) / (n - 1);
          polygon.push_back({static_cast<float>(((ax * t + bx) * t + cx) * t + cur.X),
                             static_cast<float>(((ay * t + by) * t + cy) * t + cur.Y)});
        }
        cur = {e.X, e.Y};
        i += 2;
        break;
      }
      case sgPathPointClose:
        polygon.push_back(start);
        // Each closed figure ends with its start point followed by the ClosePolygon marker.
        polygon.push_back(ClosePolygon);
        break;
      default:
        break;
    }
  }
  // size is the extent of the bounds, including the 0.001 minimum.
  size = {std::fabs(sgRectWidth(b)), std::fabs(sgRectHeight(b))};
}

std::string TsgPathData::GetData() const {
  std::string s;
  // Each point is written as "x,y " with a trailing blank. All commands come out absolute and
  // upper case, so Q, T, A and relative forms never appear.
  auto xy = [&](const TsgPathPoint& p) { s += sgFloatToStr(p.X) + "," + sgFloatToStr(p.Y) + " "; };
  for (size_t i = 0; i < points_.size(); ++i) {
    const TsgPathPoint& p = points_[i];
    switch (p.Kind) {
      case sgPathPointMoveTo:
        s += "M ";
        xy(p);
        break;
      case sgPathPointLineTo:
        s += "L ";
        xy(p);
        break;
      case sgPathPointCurveTo:
        // A curve that lacks its full triple ends the text.
        if (i + 2 >= points_.size()) return s;
        s += "C ";
        xy(points_[i]);
        xy(points_[i + 1]);
        xy(points_[i + 2]);
        i += 2;
        break;
      case sgPathPointClose:
        s += "Z ";
        break;
      default:
        break;
    }
  }
  return s;
}

void TsgPathData::SetData(const std::string& text) {
  std::string s;
  s.reserve(text.size());
  // Tabs and line breaks are dropped rather than read as blanks, so only spaces and commas
  // separate numbers.
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r') s += c;
  points_.clear();
  PathParser(*this, std::move(s)).Run();
  Changed();
}

void TsgPathData::ReadPath(TStream& stream) {
  points_.clear();
  // Everything left in the stream is read. The first 4 bytes give the record count, read as
  // signed, so counts of 2^31 and above are refused as negative.
  const int64_t len = stream.Remaining();
  if (len < 4) return;
  std::vector<uint8_t> data(static_cast<size_t>(len));
  stream.ReadBuffer(data.data(), len);
  const int32_t n = static_cast<int32_t>(LoadLe32(data.data()));
  if (n < 1) return;
  const int64_t body = len - 4;
  // Records are 9 bytes (1-byte kind, two floats) when the body divided by the count, as an
  // integer, is exactly 9, and 12 bytes otherwise. Example: count 2 with an 18-byte body reads
  // 9-byte records, and with a 24-byte body 12-byte ones.
  const int64_t recordSize = body / n == 9 ? 9 : 12;
  // A count that claims more records than the data holds is refused whole.
  if (int64_t(n) * recordSize > body) return;
  std::vector<TsgPathPoint> raw(static_cast<size_t>(n));
  const uint8_t* p = data.data() + 4;
  for (TsgPathPoint& r : raw) {
    if (recordSize == 9) {
      r.Kind = p[0];
      r.X = LoadFloat(p + 1);
      r.Y = LoadFloat(p + 5);
    } else {
      r.Kind = static_cast<int32_t>(LoadLe32(p));
      r.X = LoadFloat(p + 4);
      r.Y = LoadFloat(p + 8);
    }
    p += recordSize;
  }
  // Curve points only ever come in threes and kinds are known: anything
  // else would send painting and the text form past the array.
  for (size_t i = 0; i < raw.size();) {
    const int32_t k = raw[i].Kind;
    if (k == sgPathPointCurveTo) {
      // A full triple is kept. Otherwise the whole run of curve points is skipped: kinds C,C,L
      // keep only the L, and C,C,C,C keep the first three.
      if (i + 2 < raw.size() && raw[i + 1].Kind == k && raw[i + 2].Kind == k) {
        points_.insert(points_.end(), raw.begin() + long(i), raw.begin() + long(i) + 3);
        i += 3;
      } else {
        while (i < raw.size() && raw[i].Kind == k) ++i;
      }
      continue;
    }
    // Kinds outside the numeric range from sgPathPointMoveTo to sgPathPointClose are dropped.
    if (k >= sgPathPointMoveTo && k <= sgPathPointClose) {
      points_.push_back(raw[i]);
      if (k == sgPathPointMoveTo) start_ = {raw[i].X, raw[i].Y};
    }
    ++i;
  }
}

void TsgPathData::WritePath(TStream& stream) const {
  // Always written with 12-byte records, so a path read from 9-byte records is saved in the
  // 12-byte layout.
  std::vector<uint8_t> out(4 + points_.size() * 12);
  StoreLe32(out.data(), static_cast<uint32_t>(points_.size()));
  uint8_t* p = out.data() + 4;
  for (const TsgPathPoint& r : points_) {
    uint32_t x, y;
    std::memcpy(&x, &r.X, 4);
    std::memcpy(&y, &r.Y, 4);
    StoreLe32(p, static_cast<uint32_t>(r.Kind));
    StoreLe32(p + 4, x);
    StoreLe32(p + 8, y);
    p += 12;
  }
  stream.WriteBuffer(out.data(), static_cast<int64_t>(out.size()));
}

TsgPathData::~TsgPathData() {
  // Unregisters so the resource does not call ObjectFreed on this object after it is gone.
  if (resource_) resource_->RemoveNotifyClient(this);
}

void TsgPathData::SetResource(TsgPathObject* obj) {
  if (obj == resource_) return;
  // Link does nothing for the current resource, so Changed fires only on a real change.
  Link(obj);
  Changed();
}

void TsgPathData::Link(TsgPathObject* obj) {
  if (obj == resource_) return;
  if (resource_) resource_->RemoveNotifyClient(this);
  resource_ = obj;
  if (obj) {
    // Linking takes the resource's name, and unlinking clears the name. Registering as a notify
    // client lets ObjectFreed drop the pointer.
    resourceName_ = obj->ResourceName();
    obj->AddNotifyClient(this);
  } else {
    resourceName_.clear();
  }
}

void TsgPathData::SetResourceName(const std::string& name) {
  if (name == resourceName_) return;
  // Only the name changes here; a resource that is already linked stays linked, because the name
  // is looked up only when no resource is linked.
  resourceName_ = name;
  Changed();
}

TsgPathData* TsgPathData::GetResourcePath() {
  // Resolves the name lazily through FindGlobalResource; on success, SetResource fires Changed.
  // The path's own points are never returned here.
  if (!resource_ && !resourceName_.empty()) {
    if (auto* obj = dynamic_cast<TsgPathObject*>(FindGlobalResource(resourceName_)))
      SetResource(obj);
  }
  return resource_ ? resource_->Path() : nullptr;
}

void TsgPathData::ObjectFreed(TsgObject* obj) {
  // The name is kept, so a later GetResourcePath can link again by name.
  if (obj == resource_) resource_ = nullptr;
}

void TsgPathData::Assign(TPersistent* source) {
  if (auto* src = dynamic_cast<TsgPathData*>(source)) {
    if (src == this) return;
    // A source that resolves to a resource makes this path link to the same resource, and this
    // path's own points are left as they are. Otherwise the points, the move start and the name
    // are copied.
    if (src->GetResourcePath()) {
      Link(src->resource_);
      resourceName_ = src->resourceName_;
      Changed();
      return;
    }
    points_ = src->points_;
    start_ = src->start_;
    resourceName_ = src->resourceName_;
    Changed();
    return;
  }
  TPersistent::Assign(source);
}

void TsgPathData::DefineProperties(TFiler& filer) {
  TPersistent::DefineProperties(filer);
  // Written only when there are points. Reading replaces the points and then fires Changed.
  filer.DefineBinaryProperty(
      "Path",
      [this](TStream& s) {
        ReadPath(s);
        Changed();
      },
      [this](TStream& s) { WritePath(s); }, !points_.empty());
}

}  // namespace kelm::scene
