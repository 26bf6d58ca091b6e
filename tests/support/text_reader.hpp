// Reading on-screen texts back out of a captured picture: the engine lays each candidate string
// out with its own glyph atlas, placed in the window as the UI layout places an absolutely
// positioned text root, and the picture is compared with each candidate's coverage mask.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/ui/detail/text.hpp"
#include "engine/ui/ui.hpp"
#include "tests/support/kestal_run.hpp"

namespace test_support {

inline constexpr float WINDOW_W = 1280.0f, WINDOW_H = 720.0f;

// The edge offsets and margins of an absolutely placed root text, in pixels of the window;
// a missing offset is automatic.
struct Placement {
    std::optional<float> left{}, right{}, top{}, bottom{};
    float margin_left = 0.0f, margin_top = 0.0f;
};

// One string's coverage (0-255) over its glyphs' bounding box, in window pixels.
struct TextMask {
    std::string text;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // [x0, x1) × [y0, y1)
    std::vector<uint8_t> coverage;
    uint8_t at(int x, int y) const {
        if (x < x0 || y < y0 || x >= x1 || y >= y1) return 0;
        return coverage[size_t(y - y0) * size_t(x1 - x0) + size_t(x - x0)];
    }
};

class GlyphMasks {
public:
    explicit GlyphMasks(const std::string& font_path) {
        std::ifstream in(font_path, std::ios::binary);
        auto bytes = std::make_shared<std::vector<uint8_t>>(std::istreambuf_iterator<char>(in),
                                                            std::istreambuf_iterator<char>());
        font_.data = bytes;
        ok_ = !bytes->empty();
    }
    bool ok() const { return ok_; }

    // Where `text` at `size` lands in the window: the node's box is the layout's size (its pen
    // width by 1.2 × size per line), placed by its offsets; glyphs are drawn from the box's
    // rounded top-left corner.
    TextMask layout(const std::string& text, float size, const Placement& p) {
        engine::TextLayoutInfo info;
        engine::UiTextStats stats;
        TextMask m;
        m.text = text;
        if (!engine::detail::build_text_layout(pipeline_, 1, font_, text, size, info, stats)) return m;
        float x = p.margin_left, y = p.margin_top;
        if (p.left) x = *p.left + p.margin_left;
        else if (p.right) x = WINDOW_W - *p.right - info.size.x;
        if (p.top) y = *p.top + p.margin_top;
        else if (p.bottom) y = WINDOW_H - *p.bottom - info.size.y;
        const int ox = int(std::round(x)), oy = int(std::round(y));
        if (info.glyphs.empty()) return m;
        m.x0 = m.y0 = 1 << 30;
        m.x1 = m.y1 = -(1 << 30);
        for (const engine::PositionedGlyph& g : info.glyphs) {
            m.x0 = std::min(m.x0, ox + int(g.position.x));
            m.y0 = std::min(m.y0, oy + int(g.position.y));
            m.x1 = std::max(m.x1, ox + int(g.position.x + g.size.x));
            m.y1 = std::max(m.y1, oy + int(g.position.y + g.size.y));
        }
        m.coverage.assign(size_t(m.x1 - m.x0) * size_t(m.y1 - m.y0), 0);
        for (const engine::PositionedGlyph& g : info.glyphs) {
            const engine::detail::AtlasPage& page = pipeline_.pages[g.atlas_page];
            for (int j = 0; j < int(g.size.y); ++j)
                for (int i = 0; i < int(g.size.x); ++i) {
                    const uint8_t c =
                        page.pixels[size_t(int(g.atlas_position.y) + j) * page.width + size_t(int(g.atlas_position.x) + i)];
                    uint8_t& dst = m.coverage[size_t(oy + int(g.position.y) + j - m.y0) * size_t(m.x1 - m.x0) +
                                              size_t(ox + int(g.position.x) + i - m.x0)];
                    dst = std::max(dst, c);
                }
        }
        return m;
    }

private:
    engine::detail::TextPipeline pipeline_;
    engine::Font font_;
    bool ok_ = false;
};

// How well each candidate explains the picture around the candidates. A text drawn in colour C
// at alpha a over a background B gives B + a × coverage × (C − B) per channel, so each pixel's
// step from the background toward C (1 where fully covered at full alpha) is fitted to a
// candidate's coverage times one alpha; `fit` is the share of those steps the fit explains.
struct TextReading {
    const std::vector<TextMask>* candidates = nullptr;  // null when nothing could be read
    std::vector<double> fit, alpha;
    size_t best = 0, runner_up = 0;  // the best candidate and the best of the others
    std::array<int, 3> background{};

    const TextMask& mask() const { return (*candidates)[best]; }
    const std::string& text() const { return mask().text; }
    const std::string& runner_up_text() const { return (*candidates)[runner_up].text; }
    // How many times more of the picture the runner-up leaves unexplained than the best.
    double margin() const { return (1.0 - fit[runner_up]) / std::max(1.0 - fit[best], 1e-6); }
};

inline TextReading read_text(const Picture& pic, std::array<int, 3> colour, const std::vector<TextMask>& candidates) {
    TextReading r;
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -(1 << 30), y1 = -(1 << 30);
    for (const TextMask& m : candidates) {
        if (m.coverage.empty()) continue;
        x0 = std::min(x0, m.x0), y0 = std::min(y0, m.y0), x1 = std::max(x1, m.x1), y1 = std::max(y1, m.y1);
    }
    r.fit.assign(candidates.size(), 0.0);
    r.alpha.assign(candidates.size(), 0.0);
    if (x1 <= x0 || candidates.size() < 2) return r;
    x0 = std::max(x0 - 2, 0), y0 = std::max(y0 - 2, 0), x1 = std::min(x1 + 2, pic.w), y1 = std::min(y1 + 2, pic.h);

    // The background: the median of a band just outside the region, channel by channel.
    std::array<std::vector<int>, 3> band;
    for (int y = std::max(y0 - 6, 0); y < std::min(y1 + 6, pic.h); ++y)
        for (int x = std::max(x0 - 6, 0); x < std::min(x1 + 6, pic.w); ++x) {
            if (x >= x0 && x < x1 && y >= y0 && y < y1) continue;
            auto c = pic.at(x, y);
            for (int k = 0; k < 3; ++k) band[k].push_back(c[k]);
        }
    for (int k = 0; k < 3; ++k) {
        if (band[k].empty()) return r;
        std::nth_element(band[k].begin(), band[k].begin() + long(band[k].size() / 2), band[k].end());
        r.background[k] = band[k][band[k].size() / 2];
    }
    double toward[3], len2 = 0.0;
    for (int k = 0; k < 3; ++k) toward[k] = colour[k] - r.background[k], len2 += toward[k] * toward[k];
    if (len2 < 1.0) return r;

    std::vector<double> step;
    double total = 0.0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            auto c = pic.at(x, y);
            double s = 0.0;
            for (int k = 0; k < 3; ++k) s += (c[k] - r.background[k]) * toward[k];
            step.push_back(s / len2);
            total += step.back() * step.back();
        }
    for (size_t i = 0; i < candidates.size(); ++i) {
        double sm = 0.0, mm = 0.0;
        size_t n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x, ++n) {
                const double m = candidates[i].at(x, y) / 255.0;
                sm += step[n] * m;
                mm += m * m;
            }
        const double a = mm > 0.0 ? sm / mm : 0.0;
        double residual = 0.0;
        n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x, ++n) {
                const double e = step[n] - a * candidates[i].at(x, y) / 255.0;
                residual += e * e;
            }
        r.alpha[i] = a;
        r.fit[i] = total > 0.0 ? 1.0 - residual / total : 0.0;
    }
    r.best = size_t(std::max_element(r.fit.begin(), r.fit.end()) - r.fit.begin());
    r.candidates = &candidates;
    r.runner_up = r.best == 0 ? 1 : 0;
    for (size_t i = 0; i < candidates.size(); ++i)
        if (i != r.best && r.fit[i] > r.fit[r.runner_up]) r.runner_up = i;
    return r;
}

// The share of a mask's fully covered pixels whose colour is within `tolerance` of `colour`.
inline double share_in_colour(const Picture& pic, const TextMask& m, std::array<int, 3> colour, int tolerance) {
    size_t full = 0, match = 0;
    for (int y = m.y0; y < m.y1; ++y)
        for (int x = m.x0; x < m.x1; ++x) {
            if (m.at(x, y) != 255 || x < 0 || y < 0 || x >= pic.w || y >= pic.h) continue;
            ++full;
            auto c = pic.at(x, y);
            match += std::abs(c[0] - colour[0]) <= tolerance && std::abs(c[1] - colour[1]) <= tolerance &&
                     std::abs(c[2] - colour[2]) <= tolerance;
        }
    return full ? double(match) / double(full) : 0.0;
}

}  // namespace test_support
