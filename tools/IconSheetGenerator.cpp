// Draws the two themes' icon sheets and the application icon, writes them as PNG files and
// writes a C++ source that embeds them into the program.
//
// Usage: vantora-icon-generator <output directory>

#include <stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "ui/IconSprites.h"
#include "ui/ThemePaletteTable.h"

namespace {

struct Point {
    float x;
    float y;
};

struct Colour {
    float r = 0;
    float g = 0;
    float b = 0;
    float a = 0;
};

Colour FromPalette(const PaletteColourBytes& bytes) {
    return {bytes.r / 255.0f, bytes.g / 255.0f, bytes.b / 255.0f, 1.0f};
}

using Coverage = std::function<bool(Point)>;

// One layer of a picture: where it covers, it paints its colour or, when erasing, clears.
struct Layer {
    Coverage covers;
    Colour colour;
    bool erase = false;
};

float DistanceToSegment(Point p, Point a, Point b) {
    const float dx = b.x - a.x;
    const float dy = b.y - a.y;
    const float lengthSquared = dx * dx + dy * dy;
    float t = lengthSquared > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / lengthSquared : 0.0f;
    t = std::clamp(t, 0.0f, 1.0f);
    return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

Coverage Disc(Point centre, float radius) {
    return [=](Point p) { return std::hypot(p.x - centre.x, p.y - centre.y) <= radius; };
}

Coverage Ring(Point centre, float radius, float thickness) {
    return [=](Point p) { return std::fabs(std::hypot(p.x - centre.x, p.y - centre.y) - radius) <= thickness / 2; };
}

// Angles in degrees, y pointing down, from `from` clockwise to `to`.
Coverage Arc(Point centre, float radius, float thickness, float from, float to) {
    return [=](Point p) {
        if (std::fabs(std::hypot(p.x - centre.x, p.y - centre.y) - radius) > thickness / 2) {
            return false;
        }
        float angle = std::atan2(p.y - centre.y, p.x - centre.x) * 180.0f / std::numbers::pi_v<float>;
        while (angle < from) {
            angle += 360.0f;
        }
        return angle <= to;
    };
}

Coverage Polyline(std::vector<Point> points, float thickness) {
    return [points = std::move(points), thickness](Point p) {
        for (std::size_t index = 1; index < points.size(); ++index) {
            if (DistanceToSegment(p, points[index - 1], points[index]) <= thickness / 2) {
                return true;
            }
        }
        return false;
    };
}

Coverage Polygon(std::vector<Point> points) {
    return [points = std::move(points)](Point p) {
        bool inside = false;
        for (std::size_t i = 0, j = points.size() - 1; i < points.size(); j = i++) {
            const Point a = points[i];
            const Point b = points[j];
            if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x) {
                inside = !inside;
            }
        }
        return inside;
    };
}

Coverage RoundedRect(Point topLeft, Point bottomRight, float radius) {
    return [=](Point p) {
        const float cx = std::clamp(p.x, topLeft.x + radius, bottomRight.x - radius);
        const float cy = std::clamp(p.y, topLeft.y + radius, bottomRight.y - radius);
        return std::hypot(p.x - cx, p.y - cy) <= radius;
    };
}

Coverage SpeakerBody() {
    return Polygon({{3, 9}, {7, 9}, {12, 4.5f}, {12, 19.5f}, {7, 15}, {3, 15}});
}

std::vector<Layer> SpeakerWithWaves(Colour colour) {
    return {
        {SpeakerBody(), colour}, {Arc({12, 12}, 4, 1.8f, -50, 50), colour}, {Arc({12, 12}, 8, 1.8f, -50, 50), colour}};
}

std::vector<Layer> DrawPicture(Icon icon, const PaletteBytes& palette) {
    const Colour neutral = FromPalette(palette[12]);
    const Colour blue = FromPalette(palette[22]);
    switch (icon) {
    case Icon::Pin:
        return {{RoundedRect({8, 2.5f}, {16, 6}, 1), neutral},
                {Polygon({{9.5f, 6}, {14.5f, 6}, {15.5f, 13}, {8.5f, 13}}), neutral},
                {RoundedRect({5, 12.5f}, {19, 15}, 1), neutral},
                {Polyline({{12, 15}, {12, 21.5f}}, 1.8f), neutral}};
    case Icon::Info:
        return {{Ring({12, 12}, 9, 1.8f), neutral},
                {Disc({12, 7.6f}, 1.4f), neutral},
                {Polyline({{12, 11}, {12, 16.8f}}, 2.2f), neutral}};
    case Icon::SpeakerMuted:
    case Icon::SpeakerMutedPill: {
        const Colour red = FromPalette(palette[21]);
        return {{SpeakerBody(), red}, {Polyline({{15, 9}, {21, 15}}, 2), red}, {Polyline({{21, 9}, {15, 15}}, 2), red}};
    }
    case Icon::Sun: {
        std::vector<Layer> layers{{Disc({12, 12}, 4.5f), neutral}};
        for (int ray = 0; ray < 8; ++ray) {
            const float angle = ray * std::numbers::pi_v<float> / 4;
            const Point inner{12 + 7 * std::cos(angle), 12 + 7 * std::sin(angle)};
            const Point outer{12 + 9.5f * std::cos(angle), 12 + 9.5f * std::sin(angle)};
            layers.push_back({Polyline({inner, outer}, 2), neutral});
        }
        return layers;
    }
    case Icon::Gear: {
        std::vector<Layer> layers{{Disc({12, 12}, 7), neutral}};
        for (int tooth = 0; tooth < 8; ++tooth) {
            const float angle = tooth * std::numbers::pi_v<float> / 4 + std::numbers::pi_v<float> / 8;
            const Point outer{12 + 8.5f * std::cos(angle), 12 + 8.5f * std::sin(angle)};
            layers.push_back({Polyline({{12, 12}, outer}, 3.4f), neutral});
        }
        layers.push_back({Disc({12, 12}, 3), {}, true});
        return layers;
    }
    case Icon::MarketChart:
        return {{Polyline({{3.5f, 3}, {3.5f, 20.5f}, {21, 20.5f}}, 1.6f), blue},
                {Polyline({{6.5f, 16.5f}, {10.5f, 11.5f}, {14, 14}, {19.5f, 6.5f}}, 2.2f), blue},
                {Disc({19.5f, 6.5f}, 2), blue}};
    case Icon::SpokenValues:
        return SpeakerWithWaves(blue);
    case Icon::SpeakerOn:
        return SpeakerWithWaves(FromPalette(palette[15]));
    case Icon::Clock:
        return {{Ring({12, 12}, 9, 1.8f), blue},
                {Polyline({{12, 12}, {12, 6.5f}}, 2), blue},
                {Polyline({{12, 12}, {16, 14.5f}}, 2), blue}};
    case Icon::Ear: {
        const Colour amber = FromPalette(palette[23]);
        return {{Arc({12, 10}, 6.5f, 2, -190, 40), amber},
                {Polyline({{17, 14.2f}, {13.5f, 18.5f}}, 2), amber},
                {Arc({11.5f, 18.5f}, 2, 2, 0, 170), amber},
                {Arc({12, 10}, 2.8f, 1.8f, -200, 10), amber}};
    }
    case Icon::Shield: {
        const Colour green = FromPalette(palette[20]);
        return {
            {Polyline({{12, 2.5f}, {19.5f, 5.5f}, {19.5f, 11.5f}, {12, 21}, {4.5f, 11.5f}, {4.5f, 5.5f}, {12, 2.5f}},
                      1.8f),
             green},
            {Polyline({{8, 12}, {11, 15}, {16.5f, 8.5f}}, 2.2f), green}};
    }
    case Icon::LogoTile: {
        const Colour mark = FromPalette(palette[18]);
        return {{RoundedRect({4, 4}, {60, 60}, 12), FromPalette(palette[14])},
                {Polyline({{14, 44}, {24, 32}, {33, 39}, {47, 21}}, 5), mark},
                {Disc({47, 21}, 4.5f), mark}};
    }
    }
    return {};
}

// Straight-alpha RGBA canvas.
struct Canvas {
    int width;
    int height;
    std::vector<unsigned char> pixels;

    Canvas(int w, int h) : width(w), height(h), pixels(static_cast<std::size_t>(w) * h * 4, 0) {}
};

// Paints `layers` (in picture units) into the canvas rectangle starting at pixel (left, top),
// `pixelsPerUnit` pixels per unit, 4 x 4 samples per pixel.
void Paint(Canvas& canvas, const std::vector<Layer>& layers, int left, int top, int widthPixels, int heightPixels,
           float pixelsPerUnit) {
    constexpr int samples = 4;
    for (int py = 0; py < heightPixels; ++py) {
        for (int px = 0; px < widthPixels; ++px) {
            Colour sum;
            for (int sy = 0; sy < samples; ++sy) {
                for (int sx = 0; sx < samples; ++sx) {
                    const Point p{(px + (sx + 0.5f) / samples) / pixelsPerUnit,
                                  (py + (sy + 0.5f) / samples) / pixelsPerUnit};
                    Colour sample;
                    for (const Layer& layer : layers) {
                        if (layer.covers(p)) {
                            sample = layer.erase ? Colour{} : layer.colour;
                        }
                    }
                    sum.r += sample.r * sample.a;
                    sum.g += sample.g * sample.a;
                    sum.b += sample.b * sample.a;
                    sum.a += sample.a;
                }
            }
            unsigned char* out = &canvas.pixels[(static_cast<std::size_t>(top + py) * canvas.width + left + px) * 4];
            if (sum.a > 0) {
                out[0] = static_cast<unsigned char>(std::lround(sum.r / sum.a * 255));
                out[1] = static_cast<unsigned char>(std::lround(sum.g / sum.a * 255));
                out[2] = static_cast<unsigned char>(std::lround(sum.b / sum.a * 255));
                out[3] = static_cast<unsigned char>(std::lround(sum.a / (samples * samples) * 255));
            }
        }
    }
}

Canvas DrawSheet(const PaletteBytes& palette) {
    Canvas sheet(IconSheetWidth, IconSheetHeight);
    for (std::size_t index = 0; index < IconSprites.size(); ++index) {
        const IconSprite& sprite = IconSprites[index];
        Paint(sheet, DrawPicture(static_cast<Icon>(index), palette), sprite.x * IconSheetPixelsPerUnit,
              sprite.y * IconSheetPixelsPerUnit, sprite.width * IconSheetPixelsPerUnit,
              sprite.height * IconSheetPixelsPerUnit, static_cast<float>(IconSheetPixelsPerUnit));
    }
    return sheet;
}

Canvas DrawApplicationIcon() {
    constexpr int size = 256;
    Canvas icon(size, size);
    Paint(icon, DrawPicture(Icon::LogoTile, DarkPaletteBytes), 0, 0, size, size, size / 64.0f);
    return icon;
}

void AppendBytes(void* context, void* data, int size) {
    auto* bytes = static_cast<std::vector<unsigned char>*>(context);
    const auto* begin = static_cast<const unsigned char*>(data);
    bytes->insert(bytes->end(), begin, begin + size);
}

std::vector<unsigned char> EncodePng(const Canvas& canvas) {
    std::vector<unsigned char> png;
    if (stbi_write_png_to_func(AppendBytes, &png, canvas.width, canvas.height, 4, canvas.pixels.data(),
                               canvas.width * 4) == 0) {
        png.clear();
    }
    return png;
}

bool WriteFile(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(file);
}

std::string ByteArray(const std::string& name, const std::vector<unsigned char>& bytes) {
    std::string text = "const std::uint8_t " + name + "[] = {";
    for (std::size_t index = 0; index < bytes.size(); ++index) {
        text += (index % 24 == 0 ? "\n    " : " ") + std::to_string(bytes[index]) + ",";
    }
    return text + "\n};\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output directory>\n", argv[0]);
        return 2;
    }
    const std::string directory = argv[1];
    const std::vector<unsigned char> dark = EncodePng(DrawSheet(DarkPaletteBytes));
    const std::vector<unsigned char> light = EncodePng(DrawSheet(LightPaletteBytes));
    const std::vector<unsigned char> application = EncodePng(DrawApplicationIcon());
    if (dark.empty() || light.empty() || application.empty()) {
        std::fprintf(stderr, "PNG encoding failed\n");
        return 1;
    }
    const std::string source =
        "// Generated by vantora-icon-generator; do not edit.\n"
        "#include \"EmbeddedImages.h\"\n\nnamespace {\n" +
        ByteArray("DarkSheet", dark) + ByteArray("LightSheet", light) + ByteArray("ApplicationIcon", application) +
        "}  // namespace\n\n"
        "std::span<const std::uint8_t> DarkIconSheetPng() { return DarkSheet; }\n"
        "std::span<const std::uint8_t> LightIconSheetPng() { return LightSheet; }\n"
        "std::span<const std::uint8_t> ApplicationIconPng() { return ApplicationIcon; }\n";
    const std::vector<unsigned char> sourceBytes(source.begin(), source.end());
    if (!WriteFile(directory + "/vantora-icons-dark.png", dark) ||
        !WriteFile(directory + "/vantora-icons-light.png", light) ||
        !WriteFile(directory + "/vantora-ticker.png", application) ||
        !WriteFile(directory + "/EmbeddedImages.cpp", sourceBytes)) {
        std::fprintf(stderr, "could not write to %s\n", directory.c_str());
        return 1;
    }
    return 0;
}
