// The module's pictures, drawn with a few anti-aliased shapes (each pixel sampled 4 x 4
// times against the shape and blended over what is there):
//
//   icon 200   install: an open carton with a green arrow pointing into it
//   icon 201   uninstall: the carton with a red arrow leaving it
//   icon 202   file replace: an older grey sheet behind a newer white one, a blue arrow
//   icon 203   the program's mark: a white set square on a blue tile
//   bitmap 113 the About box's banner: a blue-to-teal band with the set square
//   clip 107   install: a sheet dropping into the carton (12 frames)
//   clip 108   uninstall: the sheet rising out of the carton (clip 107 played backwards)
//   clip 109   work in progress: two meshing gears turning by one tooth (12 frames, so
//              the clip loops without a jump)
#include "resources/artwork/artwork.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

namespace artwork {
namespace {

constexpr double kPi = 3.14159265358979323846;

using Inside = std::function<bool(double x, double y)>;
using Point = std::pair<double, double>;

struct Canvas {
    Image image;
    Canvas(int width, int height, uint32_t fill = 0) {
        image.width = width;
        image.height = height;
        image.pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), fill);
    }

    // Source-over blend of colour with the given coverage (0 to 1).
    void Blend(int x, int y, uint32_t color, double coverage) {
        if (x < 0 || y < 0 || x >= image.width || y >= image.height || coverage <= 0) return;
        uint32_t& d = image.pixels[static_cast<size_t>(y) * static_cast<size_t>(image.width) + static_cast<size_t>(x)];
        double sa = ((color >> 24) & 0xFF) / 255.0 * coverage;
        double da = ((d >> 24) & 0xFF) / 255.0;
        double oa = sa + da * (1 - sa);
        if (oa <= 0) return;
        auto channel = [&](int shift) {
            double s = (color >> shift) & 0xFF, t = (d >> shift) & 0xFF;
            return static_cast<uint32_t>(std::lround((s * sa + t * da * (1 - sa)) / oa)) & 0xFF;
        };
        uint32_t a = static_cast<uint32_t>(std::lround(oa * 255));
        d = a << 24 | channel(16) << 16 | channel(8) << 8 | channel(0);
    }

    void Paint(const Inside& inside, uint32_t color) {
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x) {
                int hits = 0;
                for (int i = 0; i < 4; ++i)
                    for (int j = 0; j < 4; ++j)
                        if (inside(x + (i + 0.5) / 4, y + (j + 0.5) / 4)) ++hits;
                Blend(x, y, color, hits / 16.0);
            }
    }
};

Inside Rect(double x0, double y0, double x1, double y1) {
    return [=](double x, double y) { return x >= x0 && x < x1 && y >= y0 && y < y1; };
}

Inside RoundRect(double x0, double y0, double x1, double y1, double r) {
    return [=](double x, double y) {
        if (x < x0 || x >= x1 || y < y0 || y >= y1) return false;
        double cx = std::clamp(x, x0 + r, x1 - r), cy = std::clamp(y, y0 + r, y1 - r);
        return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
    };
}

Inside Disc(double cx, double cy, double r) {
    return [=](double x, double y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r; };
}

// Even-odd rule.
Inside Polygon(std::vector<Point> points) {
    return [points = std::move(points)](double x, double y) {
        bool in = false;
        for (size_t i = 0, j = points.size() - 1; i < points.size(); j = i++) {
            auto [xi, yi] = points[i];
            auto [xj, yj] = points[j];
            if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) in = !in;
        }
        return in;
    };
}

Inside Minus(Inside a, Inside b) {
    return [=](double x, double y) { return a(x, y) && !b(x, y); };
}

// A gear: teeth rounds of the pitch circle, with an axle hole.
Inside Gear(double cx, double cy, double root, double tip, int teeth, double angle, double hole) {
    return [=](double x, double y) {
        double dx = x - cx, dy = y - cy;
        double r = std::sqrt(dx * dx + dy * dy);
        if (r < hole || r > tip) return false;
        if (r <= root) return true;
        double phase = std::fmod((std::atan2(dy, dx) - angle) * teeth / (2 * kPi), 1.0);
        if (phase < 0) phase += 1;
        // A tooth narrows from its base to its tip.
        double half = 0.30 - 0.10 * (r - root) / (tip - root);
        return std::fabs(phase - 0.25) <= half;
    };
}

// ---- pieces ----

constexpr uint32_t kOutline = 0xFF3A3A3A;
constexpr uint32_t kCartonDark = 0xFF6E4A1F;
constexpr uint32_t kCarton = 0xFFC08A4A;
constexpr uint32_t kCartonInside = 0xFF5A3A16;

void DrawCartonBack(Canvas& c, double x0, double y0, double x1) {
    c.Paint(Polygon({{x0, y0}, {x1, y0}, {x1 - 2, y0 + 4}, {x0 + 2, y0 + 4}}), kCartonInside);
}

void DrawCartonFront(Canvas& c, double x0, double y0, double x1, double y1) {
    c.Paint(Rect(x0, y0 + 2, x1, y1), kCartonDark);
    c.Paint(Rect(x0 + 1, y0 + 3, x1 - 1, y1 - 1), kCarton);
    // Flaps standing open to both sides.
    c.Paint(Polygon({{x0, y0 + 2}, {x0 - 4, y0 - 3}, {x0 + 4, y0 - 3}, {x0 + 6, y0 + 2}}), kCartonDark);
    c.Paint(Polygon({{x1, y0 + 2}, {x1 + 4, y0 - 3}, {x1 - 4, y0 - 3}, {x1 - 6, y0 + 2}}), kCartonDark);
    c.Paint(Rect(x0 + 3, y0 + 7, x1 - 3, y0 + 9), kCartonDark);  // tape
}

// A sheet with a folded corner and a few lines of text.
void DrawSheet(Canvas& c, double x0, double y0, double x1, double y1, uint32_t paper) {
    const double fold = std::min(5.0, (x1 - x0) / 3);
    c.Paint(Polygon({{x0, y0}, {x1 - fold, y0}, {x1, y0 + fold}, {x1, y1}, {x0, y1}}), kOutline);
    c.Paint(Polygon({{x0 + 1, y0 + 1}, {x1 - fold - 0.4, y0 + 1}, {x1 - 1, y0 + fold + 0.4}, {x1 - 1, y1 - 1},
                     {x0 + 1, y1 - 1}}),
            paper);
    c.Paint(Polygon({{x1 - fold, y0}, {x1 - fold, y0 + fold}, {x1, y0 + fold}}), 0xFF9A9A9A);
    for (double ly = y0 + fold + 2; ly + 1 < y1 - 2; ly += 3)
        c.Paint(Rect(x0 + 3, ly, x1 - 3, ly + 1), 0xFF7F8FA6);
}

Inside SetSquare(double x0, double y0, double size) {
    Inside outer = Polygon({{x0, y0 + size}, {x0 + size, y0 + size}, {x0, y0}});
    const double inset = size * 0.22;
    Inside inner = Polygon({{x0 + inset, y0 + size - inset * 0.8},
                            {x0 + size - inset * 2.2, y0 + size - inset * 0.8},
                            {x0 + inset, y0 + inset * 2.2}});
    return Minus(outer, inner);
}

// ---- icons ----

Image InstallIcon() {
    Canvas c(32, 32);
    DrawCartonBack(c, 6, 15, 26);
    DrawCartonFront(c, 6, 15, 26, 30);
    c.Paint(Polygon({{13, 1}, {19, 1}, {19, 9}, {24, 9}, {16, 18}, {8, 9}, {13, 9}}), 0xFF1E6B2A);
    c.Paint(Polygon({{14, 2}, {18, 2}, {18, 10}, {21.5, 10}, {16, 16.5}, {10.5, 10}, {14, 10}}), 0xFF39B54A);
    return c.image;
}

Image UninstallIcon() {
    Canvas c(32, 32);
    DrawCartonBack(c, 6, 15, 26);
    DrawCartonFront(c, 6, 15, 26, 30);
    c.Paint(Polygon({{16, 0}, {24, 9}, {19, 9}, {19, 18}, {13, 18}, {13, 9}, {8, 9}}), 0xFF7A1512);
    c.Paint(Polygon({{16, 1.5}, {21.5, 8}, {18, 8}, {18, 17}, {14, 17}, {14, 8}, {10.5, 8}}), 0xFFD9342B);
    return c.image;
}

Image ReplaceIcon() {
    Canvas c(32, 32);
    DrawSheet(c, 3, 2, 18, 22, 0xFFCFCFCF);
    DrawSheet(c, 13, 9, 29, 30, 0xFFFFFFFF);
    c.Paint(Polygon({{4, 25}, {10, 25}, {10, 22}, {15, 27}, {10, 32}, {10, 29}, {4, 29}}), 0xFF1F4E9A);
    return c.image;
}

Image MarkIcon() {
    Canvas c(32, 32);
    c.Paint(RoundRect(1, 1, 31, 31, 5), 0xFF163A75);
    c.Paint(RoundRect(2, 2, 30, 30, 4), 0xFF2A63B8);
    c.Paint(SetSquare(7, 6, 19), 0xFFFFFFFF);
    c.Paint(Disc(23, 10, 2.5), 0xFFF2C14E);
    return c.image;
}

// ---- bitmap ----

Image AboutBanner() {
    const int w = 80, h = 172;
    Canvas c(w, h);
    for (int y = 0; y < h; ++y) {
        double t = static_cast<double>(y) / (h - 1);
        auto mix = [t](int a, int b) { return static_cast<uint32_t>(std::lround(a + (b - a) * t)); };
        uint32_t color = 0xFF000000u | mix(0x14, 0x1F) << 16 | mix(0x2E, 0x8A) << 8 | mix(0x6B, 0x8C);
        for (int x = 0; x < w; ++x) c.Blend(x, y, color, 1.0);
    }
    for (int k = -2; k < 6; ++k) {
        double x0 = k * 24.0;
        c.Paint(Polygon({{x0, h}, {x0 + 6, h}, {x0 + 6 + 60, 0}, {x0 + 60, 0}}), 0x1AFFFFFF);
    }
    c.Paint(SetSquare(12, 92, 56), 0xFFFFFFFF);
    c.Paint(Disc(58, 30, 9), 0xFFF2C14E);
    c.Paint(Disc(58, 30, 6), 0xFFFFE08A);
    return c.image;
}

// ---- clips ----

Image CartonFrame(double sheetTop) {
    Canvas c(32, 32);
    DrawCartonBack(c, 6, 17, 26);
    DrawSheet(c, 10, sheetTop, 22, sheetTop + 14, 0xFFFFFFFF);  // ends inside the carton
    DrawCartonFront(c, 6, 17, 26, 31);
    return c.image;
}

Clip InstallClip() {
    Clip clip;
    clip.frameMilliseconds = 100;
    for (int k = 0; k < 12; ++k) clip.frames.push_back(CartonFrame(-14 + k * 2.8));
    return clip;
}

Clip UninstallClip() {
    Clip clip = InstallClip();
    std::reverse(clip.frames.begin(), clip.frames.end());
    return clip;
}

Clip GearsClip() {
    Clip clip;
    clip.frameMilliseconds = 120;
    const int bigTeeth = 10, smallTeeth = 6;
    for (int k = 0; k < 12; ++k) {
        Canvas c(72, 44);
        double a = (2 * kPi / bigTeeth) * k / 12;
        // A tooth of the big gear and a gap of the small one face each other on the line
        // between the centres; the small gear turns the other way, faster by the ratio of
        // the tooth counts, so the teeth roll on each other.
        double big = a - 0.25 * 2 * kPi / bigTeeth;
        double small = kPi - 0.75 * 2 * kPi / smallTeeth - a * bigTeeth / smallTeeth;
        c.Paint(Gear(26, 22, 13, 17, bigTeeth, big, 4), 0xFF2F4C78);
        c.Paint(Gear(26, 22, 12, 16, bigTeeth, big, 5), 0xFF5B82C0);
        c.Paint(Gear(51.5, 22, 7, 11, smallTeeth, small, 2.5), 0xFF8A6418);
        c.Paint(Gear(51.5, 22, 6, 10, smallTeeth, small, 3), 0xFFE0AE48);
        clip.frames.push_back(c.image);
    }
    return clip;
}

}  // namespace

Artwork Draw() {
    Artwork art;
    art.icons[200] = InstallIcon();
    art.icons[201] = UninstallIcon();
    art.icons[202] = ReplaceIcon();
    art.icons[203] = MarkIcon();
    art.bitmaps[113] = AboutBanner();
    art.clips[107] = InstallClip();
    art.clips[108] = UninstallClip();
    art.clips[109] = GearsClip();
    return art;
}

}  // namespace artwork
