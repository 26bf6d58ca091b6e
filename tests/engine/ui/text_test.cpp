#include <array>
#include <cstring>
#include <set>
#include <string>

#include "engine/ui/detail/text.hpp"
#include "ui_fixture.hpp"

namespace engine::test {
namespace {

TEST(Utf8, DecodesAndReplacesMalformedSequences) {
    struct Case {
        const char* in;
        std::u32string want;
    };
    const std::array cases = {
        Case{"ЗД 1", U"ЗД 1"},
        Case{"∞ — •", U"∞ — •"},
        Case{"\xF0\x9F\x98\x80", U"\U0001F600"},
        Case{"a\xFF" "b", U"a\uFFFDb"},
        Case{"\xD0", U"\uFFFD"},                          // cut short
        Case{"\xC0\xAF", U"\uFFFD\uFFFD"},                // overlong '/'
        Case{"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},      // a UTF-16 surrogate
        Case{"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
        Case{"\xD0\x41", U"\uFFFDA"},                     // the next character survives
    };
    for (const Case& c : cases) EXPECT_EQ(decode_utf8(c.in), c.want) << c.in;
}

TEST(FontLoader, RejectsWhatIsNotAFont) {
    std::string error;
    EXPECT_FALSE(load_font({}, error));
    EXPECT_FALSE(error.empty());
    error.clear();
    EXPECT_FALSE(load_font(std::vector<uint8_t>(2000, 0x5a), error));
    EXPECT_NE(error.find("not a font"), std::string::npos) << error;
}

using TextTest = UiFixture;

TEST_F(TextTest, TheFontHasAGlyphForEveryCharacterTheGameShows) {
    const Font& f = *app.world.resource<Assets<Font>>().get(font);
    EXPECT_EQ(f.family, "DejaVu Sans");
    for (const char* s : {"ЗДОРОВЬЕ 100", "ПИСТОЛЕТ ∞", "WASD — идти • Shift — бег • Пробел — прыжок",
                          "НАЖМИ ЛЕВУЮ КНОПКУ МЫШИ, ЧТОБЫ ИГРАТЬ", "ВРАГИ 10/10 ПОБЕДА! ПОРАЖЕНИЕ"})
        EXPECT_TRUE(font_missing_glyphs(f, s).empty()) << s;
    EXPECT_EQ(font_missing_glyphs(f, "a\U000F0000b"), std::vector<char32_t>{0xF0000});
}

TEST_F(TextTest, RewritingTheSameTextEveryFrameBuildsNothing) {
    Entity e = spawn_text("ЗДОРОВЬЕ 100", 26);
    app.update();
    const UiTextStats& stats = app.world.resource<UiTextStats>();
    const UiTextStats first = stats;
    EXPECT_EQ(first.layouts_built, 1u);
    EXPECT_EQ(first.glyphs_rasterized, 10u);  // З Д О Р В Ь Е space 1 0
    const size_t glyphs = app.world.get<TextLayoutInfo>(e)->glyphs.size();
    EXPECT_EQ(glyphs, 11u);  // every character but the space has ink

    for (int frame = 0; frame < 100; ++frame) {
        Text& t = *app.world.get<Text>(e);
        t.text = std::string("ЗДОРОВЬЕ ") + std::to_string(100);
        t.color = frame % 2 ? Color::srgb(0.2f, 1.0f, 0.2f) : Color::srgb(1.0f, 0.25f, 0.2f);
        app.update();
    }
    EXPECT_EQ(stats.layouts_built, first.layouts_built);
    EXPECT_EQ(stats.glyphs_rasterized, first.glyphs_rasterized);

    app.world.get<Text>(e)->text = "ЗДОРОВЬЕ 010";  // new layout, no new glyph
    app.update();
    EXPECT_EQ(stats.layouts_built, first.layouts_built + 1);
    EXPECT_EQ(stats.glyphs_rasterized, first.glyphs_rasterized);

    app.world.get<Text>(e)->size = 20;  // another atlas
    app.update();
    EXPECT_EQ(stats.layouts_built, first.layouts_built + 2);
    EXPECT_EQ(stats.glyphs_rasterized, first.glyphs_rasterized + 10);
}

TEST_F(TextTest, ATextWhoseFontHasNotLoadedMeasuresNothingUntilItArrives) {
    const Handle<Font> later{next_asset_id()};
    Entity e = app.world.spawn();
    app.world.insert(e, Node{});
    app.world.insert(e, Text{"ПИСТОЛЕТ ∞", later, 26, Color::white()});
    app.update();
    app.update();
    EXPECT_EQ(app.world.get<ComputedNode>(e)->size, Vec2(0.0f));
    EXPECT_TRUE(app.world.get<TextLayoutInfo>(e)->glyphs.empty());

    app.world.resource<Assets<Font>>().insert(later, *app.world.resource<Assets<Font>>().get(font));
    app.update();
    EXPECT_GT(app.world.get<ComputedNode>(e)->size.x, 50.0f);
    EXPECT_EQ(app.world.get<TextLayoutInfo>(e)->glyphs.size(), 9u);
}

// The game's font with its em square shrunk to 16 units (from 2048) in the head table: every
// glyph comes out 128 times its size, thousands of pixels wide at size 300.
std::vector<uint8_t> with_tiny_em(std::vector<uint8_t> ttf) {
    auto be = [&](size_t at, int bytes) {
        uint32_t v = 0;
        for (int i = 0; i < bytes; ++i) v = v << 8 | ttf.at(at + size_t(i));
        return v;
    };
    const uint32_t tables = be(4, 2);
    for (uint32_t i = 0; i < tables; ++i) {
        const size_t entry = 12 + 16 * size_t(i);
        if (std::memcmp(&ttf.at(entry), "head", 4) != 0) continue;
        const size_t units_per_em = be(entry + 8, 4) + 18;
        ttf.at(units_per_em) = 0;
        ttf.at(units_per_em + 1) = 16;
        return ttf;
    }
    ADD_FAILURE() << "no head table";
    return ttf;
}

TEST_F(TextTest, AGlyphTooLargeForItsAtlasIsNeverRenderedAndSaidOncePerSize) {
    std::string error;
    std::optional<Font> broken = load_font(*app.world.resource<Assets<Font>>().get(font)->data, error);
    ASSERT_TRUE(broken) << error;
    broken = load_font(with_tiny_em(*broken->data), error);
    ASSERT_TRUE(broken) << error;

    detail::TextPipeline pipeline;
    UiTextStats stats;
    TextLayoutInfo info;
    const AssetId id = next_asset_id();
    testing::internal::CaptureStderr();
    EXPECT_TRUE(detail::build_text_layout(pipeline, id, *broken, "ЗДОРОВЬЕ100", 300.0f, info, stats));
    EXPECT_EQ(stats.glyphs_rasterized, 0u);
    EXPECT_TRUE(info.glyphs.empty());
    EXPECT_TRUE(pipeline.pages.empty());

    // Drawing nothing is said once per font and size, in one line, however often it is asked
    // again; the layout still succeeds, so the game goes on without those texts.
    auto told = [](const char* size) {
        return std::string("ui: font 'DejaVu Sans' at size ") + size +
               " has glyphs too large for the glyph atlas; they are not drawn\n";
    };
    EXPECT_EQ(testing::internal::GetCapturedStderr(), told("300"));
    testing::internal::CaptureStderr();
    for (const char* text : {"ЗДОРОВЬЕ100", "ВРАГИ 10/10"})
        EXPECT_TRUE(detail::build_text_layout(pipeline, id, *broken, text, 300.0f, info, stats));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    testing::internal::CaptureStderr();
    EXPECT_TRUE(detail::build_text_layout(pipeline, id, *broken, "ЗДОРОВЬЕ100", 26.5f, info, stats));
    EXPECT_TRUE(detail::build_text_layout(pipeline, next_asset_id(), *broken, "ВРАГИ", 300.0f, info, stats));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), told("26.5") + told("300"));

    // The game's own font fits at that size and says nothing.
    testing::internal::CaptureStderr();
    const Font& good = *app.world.resource<Assets<Font>>().get(font);
    EXPECT_TRUE(detail::build_text_layout(pipeline, next_asset_id(), good, "ЗДОРОВЬЕ100", 300.0f, info, stats));
    EXPECT_FALSE(info.glyphs.empty());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// One text rasterises at most one 4096 × 4096 page's worth of new glyphs in a frame; the rest
// come in the next frames' layouts of it, so nothing is lost and no frame carries it all.
TEST_F(TextTest, AHugeTextRasterisesOnePageOfNewGlyphsPerFrame) {
    std::u32string all;
    for (char32_t c = U'!'; c <= U'~'; ++c) all.push_back(c);
    for (char32_t c = 0x410; c <= 0x44F; ++c) all.push_back(c);
    for (char32_t c = 0x391; c <= 0x3A1; ++c) all.push_back(c);
    std::string text;
    for (char32_t c : all) {  // UTF-8 by hand: every character here is below U+0800
        if (c < 0x80) text.push_back(char(c));
        else text += {char(0xC0 | (c >> 6)), char(0x80 | (c & 0x3F))};
    }
    ASSERT_TRUE(font_missing_glyphs(*app.world.resource<Assets<Font>>().get(font), text).empty());

    Entity e = spawn_text(text, 600);
    const UiTextStats& stats = app.world.resource<UiTextStats>();
    std::set<char32_t> drawn;
    size_t frames = 0;
    while (drawn.size() < all.size() && frames < 10) {
        app.update();
        ++frames;
        double fresh_texels = 0;
        for (const PositionedGlyph& g : app.world.get<TextLayoutInfo>(e)->glyphs)
            if (drawn.insert(g.code_point).second) fresh_texels += double(g.size.x) * double(g.size.y);
        EXPECT_LE(fresh_texels, 4096.0 * 4096.0) << "frame " << frames;
    }
    EXPECT_GT(frames, 1u);  // the whole text is more than one page
    EXPECT_EQ(drawn.size(), all.size());
    EXPECT_EQ(stats.glyphs_rasterized, all.size());
    const uint64_t layouts = stats.layouts_built;
    app.update();
    EXPECT_EQ(stats.layouts_built, layouts);  // complete: cached again
}

}  // namespace
}  // namespace engine::test
