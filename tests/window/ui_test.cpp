// The UI drawn with a real GL context: texts land where the layout puts them, in their colour,
// with every glyph; transparent texts draw nothing; backgrounds blend in sRGB space; the pass
// leaves the GL state as it found it. Each frame is drawn into an sRGB target of our own with
// GL_FRAMEBUFFER_SRGB switched on, the way a renderer may leave it.
#include <epoxy/gl.h>
#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <string>
#include <vector>

#include "engine/app/app.hpp"
#include "engine/asset/asset.hpp"
#include "engine/core/core.hpp"
#include "engine/transform/transform.hpp"
#include "engine/ui/ui.hpp"
#include "engine/window/window.hpp"

using namespace engine;

namespace {

constexpr uint32_t W = 1280, H = 720;
constexpr std::array<uint8_t, 3> CLEAR = {40, 120, 200};  // raw sRGB bytes

struct Rgb {
    int r, g, b;
};

// One App, one GL context, one font and one render target are static and shared by the tests in
// this suite, so what a test leaves behind reaches the next one. TearDown removes the nodes; GL
// state that a test changes is its own to put back.
class UiWindowTest : public ::testing::Test {
protected:
    // The GL calls at the end need a current context, so they come after the window plugin is
    // added and the first update has run. The font is waited for, so texts have their glyphs from
    // the first frame on.
    static void SetUpTestSuite() {
        app = new App;
        app->insert_resource(AssetServer(KESTAL_ASSET_DIR));
        app->insert_resource(WindowConfig{"ui test", W, H, true});
        app->add_plugin(core_plugin);
        app->add_plugin(transform_plugin);
        app->add_plugin(asset_plugin);
        app->add_plugin(window_plugin);
        app->add_plugin(ui_plugin);
        app->add_plugin(ui_render_plugin);
        font = app->world.resource<AssetServer>().load<Font>("fonts/DejaVuSans.ttf");
        app->world.resource<AssetServer>().wait_idle();
        app->update();

        glGenTextures(1, &color);
        glBindTexture(GL_TEXTURE_2D, color);
        // The sRGB format is what gives GL_FRAMEBUFFER_SRGB an effect; on a plain RGBA8 target the
        // switch would do nothing and a wrong conversion would go unnoticed.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_SRGB8_ALPHA8, W, H, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glGenFramebuffers(1, &fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, color, 0);
    }
    static void TearDownTestSuite() {
        // GL objects are deleted while the app still exists, because the calls need a current
        // context.
        glDeleteFramebuffers(1, &fbo);
        glDeleteTextures(1, &color);
        delete app;
        app = nullptr;
    }
    void TearDown() override {
        // Nodes are gathered first and despawned afterwards, so the world does not change while
        // each_entity walks it.
        std::vector<Entity> nodes;
        app->world.each_entity([&](Entity e) {
            if (app->world.has<Node>(e)) nodes.push_back(e);
        });
        for (Entity e : nodes)
            if (app->world.alive(e)) app->world.despawn_recursive(e);
    }

    // One frame: layout, then the overlays over a cleared target, read back top row first.
    std::vector<uint8_t> frame() {
        // The update computes the layout; the overlay draws are then called by hand, so that they
        // land in the test's own target.
        app->update();
        const Window* win = nullptr;
        app->world.each_entity([&](Entity e) {
            if (app->world.has<PrimaryWindow>(e)) win = app->world.get<Window>(e);
        });
        EXPECT_TRUE(win && win->width == W && win->height == H) << "the layout would use another size";
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        // With the switch on, glClear would treat the values as linear and encode them: 40 would
        // be stored as about 110, and is_clear would fail on untouched pixels.
        glDisable(GL_FRAMEBUFFER_SRGB);  // clear to the raw bytes
        glViewport(0, 0, W, H);
        glClearColor(CLEAR[0] / 255.0f, CLEAR[1] / 255.0f, CLEAR[2] / 255.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        glEnable(GL_FRAMEBUFFER_SRGB);
        for (auto& draw : app->world.resource<RenderOverlays>().draws) draw(app->world, W, H);
        // The pass has to hand the switch back on, as it was just before the draws.
        EXPECT_TRUE(glIsEnabled(GL_FRAMEBUFFER_SRGB));
        glDisable(GL_FRAMEBUFFER_SRGB);
        std::vector<uint8_t> flipped(size_t(W) * H * 4), px(flipped.size());
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, flipped.data());
        // GL returns the bottom row first, while layout coordinates start at the top: output row 0
        // is copied from row 719.
        for (uint32_t y = 0; y < H; ++y)
            std::copy_n(&flipped[size_t(H - 1 - y) * W * 4], W * 4, &px[size_t(y) * W * 4]);
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        return px;
    }
    // Nothing checks the range: x must be in 0..1279 and y in 0..719. Pixel (2, 1) starts at byte
    // (1280 + 2) * 4 = 5128.
    static Rgb at(const std::vector<uint8_t>& px, int x, int y) {
        const uint8_t* p = &px[(size_t(y) * W + size_t(x)) * 4];
        return {p[0], p[1], p[2]};
    }
    // Exact equality is right here, since the clear bytes are stored unconverted; a change of one
    // step in a channel counts as drawn.
    static bool is_clear(Rgb c) { return c.r == CLEAR[0] && c.g == CLEAR[1] && c.b == CLEAR[2]; }
    static void save_png(const std::vector<uint8_t>& px, const std::string& name) {
        const std::string path = std::string(KESTAL_TEST_OUT_DIR) + "/" + name;
        EXPECT_NE(stbi_write_png(path.c_str(), W, H, 4, px.data(), W * 4), 0) << path;
    }

    // Absolute roots do not push one another around. Width and height stay unset, so the node
    // takes its size from the text.
    Entity spawn_text(const char* text, float size, Color color, Val left, Val top) {
        Node n;
        n.position_type = PositionType::Absolute;
        n.left = left;
        n.top = top;
        Entity e = app->world.spawn();
        app->world.insert(e, n);
        app->world.insert(e, Text{text, font, size, color});
        return e;
    }
    Entity spawn_box(Color color, Val left, Val top, Val width, Val height) {
        Node n;
        n.position_type = PositionType::Absolute;
        n.left = left, n.top = top, n.width = width, n.height = height;
        Entity e = app->world.spawn();
        app->world.insert(e, n);
        app->world.insert(e, BackgroundColor{color});
        return e;
    }

    static App* app;
    static Handle<Font> font;
    static GLuint fbo, color;
};
App* UiWindowTest::app = nullptr;
Handle<Font> UiWindowTest::font;
GLuint UiWindowTest::fbo = 0, UiWindowTest::color = 0;

// Rounds to the nearest byte, so 0.85 gives 216.75 and then 217.
int to_byte(float c) { return int(std::lround(c * 255.0f)); }

TEST_F(UiWindowTest, TextsDrawEveryGlyphInTheirColourWhereTheLayoutSaysOnly) {
    struct Case {
        const char* text;
        float size;
        Color color;
    };
    const std::array cases = {
        Case{"ЗДОРОВЬЕ 100", 26, Color::srgb(0.2f, 1.0f, 0.2f)},
        Case{"ПИСТОЛЕТ ∞", 26, Color::srgb(1.0f, 1.0f, 1.0f)},
        Case{"WASD — идти • Shift — бег", 26, Color::srgb(1.0f, 0.85f, 0.5f)},
        Case{"ЗДОРОВЬЕ 100", 20, Color::srgb(1.0f, 0.25f, 0.2f)},
        Case{"ПИСТОЛЕТ ∞", 20, Color::srgb(0.95f, 0.8f, 0.45f)},
        Case{"WASD — идти • Shift — бег", 20, Color::srgb(0.75f, 0.75f, 0.75f)},
    };
    std::vector<Entity> ents;
    // Two columns at 40 and 640 px, three rows at 10, 35 and 60 percent. The integer division i /
    // 2 picks the row: case 3 goes to x = 640, y = 252.
    for (size_t i = 0; i < cases.size(); ++i)
        ents.push_back(spawn_text(cases[i].text, cases[i].size, cases[i].color, Val::Px(40.0f + 600.0f * float(i % 2)),
                                  Val::Percent(10.0f + 25.0f * float(i / 2))));
    const Font& f = *app->world.resource<Assets<Font>>().get(font);
    const std::vector<uint8_t> px = frame();
    save_png(px, "ui_text.png");

    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(std::string(c.text) + " at " + std::to_string(int(c.size)));
        EXPECT_TRUE(font_missing_glyphs(f, c.text).empty());
        const std::u32string cps = decode_utf8(c.text);
        std::u32string inked, laid_out;
        // The layout emits no glyph for a space, so spaces are dropped before comparing. The
        // comparison keeps order and duplicates, so a lost, repeated or swapped glyph fails.
        std::copy_if(cps.begin(), cps.end(), std::back_inserter(inked), [](char32_t cp) { return cp != U' '; });
        const TextLayoutInfo& info = *app->world.get<TextLayoutInfo>(ents[i]);
        const ComputedNode& node = *app->world.get<ComputedNode>(ents[i]);
        for (const PositionedGlyph& g : info.glyphs) laid_out.push_back(g.code_point);
        ASSERT_TRUE(laid_out == inked);
        EXPECT_EQ(node.size, info.size);
        // Each glyph's own rectangle holds a fully covered pixel of the text's colour.
        const Vec2 origin = glm::round(node.position);
        // Glyph positions are relative to the node, whose corner is first rounded to whole pixels.
        for (size_t g = 0; g < info.glyphs.size(); ++g) {
            const PositionedGlyph& glyph = info.glyphs[g];
            const Vec2 p0 = origin + glyph.position, p1 = p0 + glyph.size;
            // Glyphs stay inside the box the layout gave the text (give or take an overhang).
            EXPECT_GE(p0.x, node.position.x - 2);
            EXPECT_GE(p0.y, node.position.y - 2);
            EXPECT_LE(p1.x, node.position.x + node.size.x + 2);
            EXPECT_LE(p1.y, node.position.y + node.size.y + 2);
            bool full = false;
            for (int y = int(p0.y); y < int(p1.y); ++y)
                for (int x = int(p0.x); x < int(p1.x); ++x) {
                    const Rgb v = at(px, x, y);
                    // Edge pixels are mixed with the background, so one match within 3 steps is
                    // enough. For srgb(0.2, 1, 0.2) that means red and blue in 48..54 and green
                    // from 252 up. None of the six colours is that near the clear colour, so bare
                    // background cannot pass.
                    full |= std::abs(v.r - to_byte(c.color.r)) <= 3 && std::abs(v.g - to_byte(c.color.g)) <= 3 &&
                            std::abs(v.b - to_byte(c.color.b)) <= 3;
                }
            EXPECT_TRUE(full) << "glyph " << g << " (U+" << std::hex << uint32_t(glyph.code_point) << ") left no ink";
        }
    }
    // Nothing outside the texts' boxes.
    size_t stray = 0;
    for (int y = 0; y < int(H); ++y)
        for (int x = 0; x < int(W); ++x) {
            if (is_clear(at(px, x, y))) continue;
            bool inside = false;
            for (Entity e : ents) {
                const ComputedNode& n = *app->world.get<ComputedNode>(e);
                // Uses the same 2 px margin as the glyph check above, so an allowed overhang is
                // not counted as stray.
                inside |= x >= n.position.x - 2 && x < n.position.x + n.size.x + 2 && y >= n.position.y - 2 &&
                          y < n.position.y + n.size.y + 2;
            }
            stray += !inside;
        }
    EXPECT_EQ(stray, 0u);
}

// Alpha 0 is tried on a small text, a huge one and a box over the whole window. Comparing exactly
// also catches blending that shifts the background by one step.
TEST_F(UiWindowTest, ATransparentTextDrawsNothing) {
    spawn_text("ЗДОРОВЬЕ 100", 26, Color::srgb(1, 1, 1, 0), Val::Px(18), Val::Px(100));
    spawn_text("ПИСТОЛЕТ ∞", 200, Color::srgb(1, 0, 0, 0), Val::Px(0), Val::Px(0));
    spawn_box(Color::srgb(1, 1, 1, 0), Val::Px(0), Val::Px(0), Val::Percent(100), Val::Percent(100));
    const std::vector<uint8_t> px = frame();
    size_t drawn = 0;
    for (int y = 0; y < int(H); ++y)
        for (int x = 0; x < int(W); ++x) drawn += !is_clear(at(px, x, y));
    EXPECT_EQ(drawn, 0u);
}

TEST_F(UiWindowTest, BackgroundsBlendInSrgbSpaceInSpawnOrderAndLeaveTheGlStateAlone) {
    spawn_box(Color::srgb(1, 0, 0, 0.35f), Val::Px(0), Val::Px(0), Val::Percent(100), Val::Percent(100));
    spawn_box(Color::srgb(0, 0, 1, 1), Val::Px(100), Val::Px(100), Val::Px(50), Val::Px(50));
    spawn_box(Color::srgb(0, 1, 0, 1), Val::Px(120), Val::Px(120), Val::Px(50), Val::Px(50));

    // State a renderer might leave behind; the pass must hand it back unchanged.
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);
    // Blending the 0.35 box needs other settings than these, so the pass must change them and then
    // restore them.
    glDisable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ZERO);
    GLuint other_vao = 0;
    glGenVertexArrays(1, &other_vao);
    glBindVertexArray(other_vao);
    // Unit 3 and a bound vertex array differ from GL's defaults, so a pass that merely resets to
    // defaults is caught.
    glActiveTexture(GL_TEXTURE3);
    const std::vector<uint8_t> px = frame();
    // Read straight after frame(), which itself touches none of these except the viewport, set
    // there to W by H.
    GLint vao = 0, active = 0, viewport[4] = {}, src = 0, dst = 0;
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    glGetIntegerv(GL_VIEWPORT, viewport);
    glGetIntegerv(GL_BLEND_SRC_RGB, &src);
    glGetIntegerv(GL_BLEND_DST_RGB, &dst);
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_EQ(src, GL_ONE);
    EXPECT_EQ(dst, GL_ZERO);
    EXPECT_EQ(GLuint(vao), other_vao);
    EXPECT_EQ(active, GL_TEXTURE3);
    EXPECT_EQ(viewport[2], int(W));
    // The context is shared, so the state set above is undone for the tests that follow.
    glBindVertexArray(0);
    glDeleteVertexArrays(1, &other_vao);
    glActiveTexture(GL_TEXTURE0);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);

    // out = 0.35 × src + 0.65 × dst on the encoded values.
    const Rgb tinted{to_byte(0.35f + 0.65f * CLEAR[0] / 255.0f), to_byte(0.65f * CLEAR[1] / 255.0f),
                     to_byte(0.65f * CLEAR[2] / 255.0f)};
    // The tint comes to 115, 78, 130. The points are two opposite corners, the centre, and pixels
    // just outside the boxes: blue starts at 100, green ends before 170.
    for (auto [x, y] : {std::pair{0, 0}, {int(W) - 1, int(H) - 1}, {640, 360}, {99, 99}, {171, 171}}) {
        const Rgb v = at(px, x, y);
        EXPECT_NEAR(v.r, tinted.r, 1) << x << "," << y;
        EXPECT_NEAR(v.g, tinted.g, 1) << x << "," << y;
        EXPECT_NEAR(v.b, tinted.b, 1) << x << "," << y;
    }
    // (110, 110) lies in the blue box alone, (130, 130) in both, where spawn order decides.
    const Rgb blue = at(px, 110, 110), green = at(px, 130, 130);
    EXPECT_TRUE(blue.r == 0 && blue.g == 0 && blue.b == 255);
    EXPECT_TRUE(green.r == 0 && green.g == 255 && green.b == 0);  // the later root is on top
}

}  // namespace
