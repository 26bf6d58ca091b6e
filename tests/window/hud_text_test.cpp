// The HUD texts of a capture run, read back out of its picture: each text's pixels are compared
// with the engine's own glyph coverage of the expected string at the text's place, against
// near alternatives (other numbers, other guns, other area names).
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "game/hud/hud.hpp"
#include "tests/support/kestal_run.hpp"
#include "tests/support/text_reader.hpp"

using namespace test_support;

namespace {

constexpr std::array<int, 3> GREEN{51, 255, 51}, WHITE{255, 255, 255}, AMBER{255, 217, 128}, PALE{255, 242, 191};

const Placement HEALTH_AT{.left = 18.0f, .bottom = 14.0f};
const Placement GUN_AT{.right = 18.0f, .bottom = 14.0f};
const Placement ENEMIES_AT{.right = 18.0f, .top = 14.0f};
const Placement AREA_AT{.left = 0.5f * WINDOW_W, .top = 52.0f, .margin_left = -140.0f};

// The same text's place and size for every candidate string.
std::vector<TextMask> layouts(GlyphMasks& glyphs, const std::vector<std::string>& texts, float size, const Placement& at) {
    std::vector<TextMask> out;
    for (const std::string& t : texts) out.push_back(glyphs.layout(t, size, at));
    return out;
}

std::vector<std::string> health_texts() {
    std::vector<std::string> t;
    for (int hp = 0; hp <= 100; ++hp) t.push_back("ЗДОРОВЬЕ " + std::to_string(hp));
    return t;
}

std::vector<std::string> gun_texts() {
    std::vector<std::string> t;
    for (const char* gun : {"ПИСТОЛЕТ", "РЕВОЛЬВЕР", "АК", "М4"}) {
        t.push_back(std::string(gun) + " ∞");
        for (int n : {0, 1, 12, 20, 100, 110, 119, 121, 126, 128, 129, 150, 180, 220, 420})
            t.push_back(std::string(gun) + " " + std::to_string(n));
        t.push_back(std::string(gun) + " 120");
    }
    return t;
}

std::vector<std::string> enemies_texts() {
    std::vector<std::string> t;
    for (int n = 0; n <= 10; ++n) t.push_back("ВРАГИ " + std::to_string(n) + "/10");
    return t;
}

std::vector<std::string> area_texts() {
    std::set<std::string> names;
    for (const game::AreaRect& r : game::AREAS) names.insert(std::string(r.name));
    return {names.begin(), names.end()};
}

struct Case {
    const char* tag;
    std::string args;
    // None: soldiers may have shot the player by the picture's frame, so the health is read from
    // the picture among the alternatives, and colours are not judged (a hit tints the window).
    std::optional<std::string> health;
    std::string gun, enemies, area;
};

struct Shot {
    RunResult run;
    Picture pic;
    bool loaded = false;
    int frames = 0;
    double seconds = 0.0;  // the whole run, from start to exit, on the wall clock
};

Shot shoot(const Case& c, int frames) {
    Shot s;
    const std::string tag = std::string(c.tag) + "_" + std::to_string(frames);
    const std::string png = out_path(tag + ".png");
    const auto began = std::chrono::steady_clock::now();
    s.run = run_kestal("--shot " + png + " --frames " + std::to_string(frames) + " " + c.args, tag);
    s.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    s.frames = frames;
    s.loaded = load_png(png, s.pic);
    return s;
}

void report(const char* what, const TextReading& r) {
    if (!r.candidates) {
        std::printf("  %-8s nothing to read\n", what);
        return;
    }
    std::printf("  %-8s \"%s\": fit %.3f, alpha %.2f; next \"%s\" leaves %.1fx as much unexplained\n", what,
                r.text().c_str(), r.fit[r.best], r.alpha[r.best], r.runner_up_text().c_str(), r.margin());
}

// The reading names `expected` (or, without one, some candidate), fits the picture closely and
// stands clearly above the runner-up.
void expect_reads(const TextReading& r, const std::optional<std::string>& expected) {
    ASSERT_NE(r.candidates, nullptr);
    if (expected) {
        EXPECT_EQ(r.text(), *expected);
    }
    EXPECT_GT(r.fit[r.best], 0.8) << "the text's pixels must follow the glyphs at the text's place";
    EXPECT_GT(r.margin(), 3.0) << "\"" << r.text() << "\" must stand out from \"" << r.runner_up_text() << "\"";
}

}  // namespace

TEST(HudText, CaptureShowsWhatTheStateSays) {
    const Case cases[] = {
        {"hud_default", "", "ЗДОРОВЬЕ 100", "ПИСТОЛЕТ ∞", "ВРАГИ 10/10", "БАЗА АТАКИ"},
        {"hud_ak", "--gun 2", "ЗДОРОВЬЕ 100", "АК 120", "ВРАГИ 10/10", "БАЗА АТАКИ"},
        // Where two areas overlap the earlier one is named; one letter tells ТОЧКА А from ТОЧКА Б.
        {"hud_gate", "--pos 38.5 20.5 --yaw 0", std::nullopt, "ПИСТОЛЕТ ∞", "ВРАГИ 10/10", "ВОРОТА Б"},
        {"hud_point_a", "--pos 74.5 12.5 --yaw -90", std::nullopt, "ПИСТОЛЕТ ∞", "ВРАГИ 10/10", "ТОЧКА А"},
    };
    GlyphMasks glyphs(std::string(KESTAL_ASSET_DIR) + "/fonts/DejaVuSans.ttf");
    ASSERT_TRUE(glyphs.ok());
    const auto health = layouts(glyphs, health_texts(), 26.0f, HEALTH_AT);
    const auto guns = layouts(glyphs, gun_texts(), 26.0f, GUN_AT);
    const auto enemies = layouts(glyphs, enemies_texts(), 22.0f, ENEMIES_AT);
    const auto areas = layouts(glyphs, area_texts(), 30.0f, AREA_AT);

    // The area label shows for 3.2 s of real time from the frame the area is found, and frames
    // under a loaded Xvfb take from tens to hundreds of milliseconds, the first ones the longest:
    // so the pictures are taken early, on frame 4 (the font is in by then).
    std::vector<std::future<Shot>> first;
    for (const Case& c : cases) first.push_back(std::async(std::launch::async, [&c] { return shoot(c, 4); }));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.tag);
        Shot shot = first[i].get();
        ASSERT_EQ(shot.run.status, 0) << shot.run.err;
        ASSERT_TRUE(shot.loaded) << shot.run.err;
        ASSERT_EQ(shot.pic.w, int(WINDOW_W));
        ASSERT_EQ(shot.pic.h, int(WINDOW_H));
        std::printf("%s (%s), frame 4:\n", c.tag, c.args.c_str());

        const bool calm = c.health.has_value();
        struct Status {
            const char* what;
            const std::vector<TextMask>& candidates;
            std::array<int, 3> colour;
            std::optional<std::string> expected;
        } status[] = {
            {"health", health, GREEN, c.health},
            {"gun", guns, WHITE, c.gun},
            {"enemies", enemies, AMBER, c.enemies},
        };
        for (const Status& k : status) {
            SCOPED_TRACE(k.what);
            const TextReading r = read_text(shot.pic, k.colour, k.candidates);
            report(k.what, r);
            expect_reads(r, k.expected);
            if (calm && r.candidates) {
                // Drawn opaque: fully covered pixels carry the text's own colour.
                EXPECT_NEAR(r.alpha[r.best], 1.0, 0.1);
                EXPECT_GE(share_in_colour(shot.pic, r.mask(), k.colour, 3), 0.97);
            }
        }

        // The label's alpha depends on the frame times, so only the glyphs' shape is judged.
        // Should it have faded out already (slow frames) or barely begun (fast ones), the run
        // is repeated with the picture taken later, then earlier. A label that is not showing
        // proves a fault only when the run could not have been too slow: a run that ended within
        // the label's showing time drew its picture within it too. (Barely begun is ruled out
        // from frame 16 on: fifteen frames at this size never take under the 24 ms it needs.)
        // When every run was too slow for that, load has hidden the label and it is not judged.
        auto showing = [](const TextReading& r) { return r.candidates && r.alpha[r.best] >= 0.05; };
        auto proves = [&](const Shot& s, const TextReading& r) {
            return showing(r) || (s.frames >= 16 && s.seconds < game::AREA_SHOW_TIME - 0.1);
        };
        TextReading label = read_text(shot.pic, PALE, areas);
        report("area", label);
        for (int frames : {16, 2, 2, 2}) {
            if (proves(shot, label)) break;
            shot = shoot(c, frames);
            ASSERT_TRUE(shot.loaded) << shot.run.err;
            label = read_text(shot.pic, PALE, areas);
            std::printf("  again at frame %d (the run took %.1f s):\n", frames, shot.seconds);
            report("area", label);
        }
        if (!proves(shot, label)) {
            std::printf("  area label not judged: every run took longer than the label shows\n");
            continue;
        }
        SCOPED_TRACE("area");
        expect_reads(label, c.area);
        if (label.candidates) {
            EXPECT_GT(label.alpha[label.best], 0.03) << "the label must be showing";
            EXPECT_LT(label.alpha[label.best], 1.1);
        }
    }
}
