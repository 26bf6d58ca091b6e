// Screen layout and text: layout nodes (a flexbox subset), background colours, texts in TrueType
// fonts rasterised by FreeType into glyph atlases, and their drawing over the 3D frame.
// Components are written by systems on the main thread; layout runs in PostUpdate and drawing in
// the renderer's overlay pass, both on the main thread. The font loader runs on the asset worker.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/asset/asset.hpp"
#include "engine/core/math.hpp"
#include "engine/render/render.hpp"

namespace engine {

class App;

// A length in a layout style. Percentages of left/right offsets refer to the container's width,
// of top/bottom offsets and heights to its height; of widths and margins to its width.
enum class ValKind : uint8_t { Auto, Px, Percent };
struct Val {
    ValKind kind = ValKind::Auto;
    float value = 0.0f;

    static constexpr Val Auto() { return {}; }
    static constexpr Val Px(float v) { return {ValKind::Px, v}; }
    static constexpr Val Percent(float v) { return {ValKind::Percent, v}; }
    constexpr bool is_auto() const { return kind == ValKind::Auto; }
    friend constexpr bool operator==(Val, Val) = default;
};

struct UiRect {
    Val left = Val::Px(0.0f);
    Val right = Val::Px(0.0f);
    Val top = Val::Px(0.0f);
    Val bottom = Val::Px(0.0f);
};

enum class PositionType : uint8_t { Relative, Absolute };
enum class FlexDirection : uint8_t { Row, Column };
enum class AlignItems : uint8_t { Stretch, FlexStart, Center, FlexEnd };
enum class JustifyContent : uint8_t { FlexStart, Center, FlexEnd };

// The layout style of a box. A root node (no parent node) is laid out against the window.
// Relative nodes flow in their parent's direction and are then shifted by their offsets;
// absolute nodes leave the flow and are placed by their offsets against the parent's box.
// An auto width or height is the content's: a text's own size, or the children's extent.
// Auto margins count as 0. The row gap separates the children of a column (rows never wrap).
struct Node {
    PositionType position_type = PositionType::Relative;
    Val left, right, top, bottom;
    Val width, height;
    UiRect margin;
    FlexDirection flex_direction = FlexDirection::Row;
    AlignItems align_items = AlignItems::Stretch;
    JustifyContent justify_content = JustifyContent::FlexStart;
    Val row_gap = Val::Px(0.0f);
};

// The box filled behind a node's text and children, blended with its alpha.
struct BackgroundColor {
    Color color = Color::srgb(0.0f, 0.0f, 0.0f, 0.0f);
};

// A TrueType font: the file's bytes, shared by every text and glyph atlas that uses it.
struct Font {
    std::shared_ptr<const std::vector<uint8_t>> data;
    std::string family;
};

// One run of text, drawn in `color` (sRGB, straight alpha) at `size` pixels per em, with a line
// height of 1.2 × size; "\n" starts a new line, nothing wraps. A node's Text or BackgroundColor
// without a Node of its own is laid out with a default Node. Until its font has loaded a text
// measures 0 × 0 and draws nothing.
struct Text {
    std::string text;
    Handle<Font> font;
    float size = 24.0f;
    Color color = Color::white();
};

// Written by the layout each frame: the node's box in pixels from the window's top-left, and
// its place in the drawing order (0 is drawn first: roots in spawn order, children over parents).
struct ComputedNode {
    Vec2 position{0.0f};
    Vec2 size{0.0f};
    uint32_t stack_index = 0;
};

// Written by the layout when a text, its font or its size changes (not when only its colour
// does): each glyph's bitmap rectangle relative to the node's top-left (whole pixels) and its
// place in the glyph atlas.
struct PositionedGlyph {
    char32_t code_point = 0;
    Vec2 position{0.0f};
    Vec2 size{0.0f};
    uint32_t atlas_page = 0;
    Vec2 atlas_position{0.0f};  // texels
};
struct TextLayoutInfo {
    Vec2 size{0.0f};
    std::vector<PositionedGlyph> glyphs;  // glyphs with an empty bitmap (spaces) are left out
};

// Resource: how much text work has been done, so that caching can be checked.
struct UiTextStats {
    uint64_t layouts_built = 0;
    uint64_t glyphs_rasterized = 0;
};

inline constexpr float LINE_HEIGHT_PER_SIZE = 1.2f;
// The layout's window size when no primary window exists (headless apps).
inline constexpr uint32_t HEADLESS_WIDTH = 1280;
inline constexpr uint32_t HEADLESS_HEIGHT = 720;

// UTF-8 to code points; every malformed sequence gives one U+FFFD and decoding goes on.
std::u32string decode_utf8(std::string_view text);
// Checks that FreeType can open the bytes as a font; the loader for "ttf" files. Any thread.
std::optional<Font> load_font(std::vector<uint8_t> bytes, std::string& error);
// The code points of `text` that the font has no glyph for.
std::vector<char32_t> font_missing_glyphs(const Font& font, std::string_view text);

// Layout in PostUpdate and the "ttf" font loader. Needs asset_plugin; works headless.
void ui_plugin(App& app);
// Draws the nodes in the renderer's overlay pass. Needs window_plugin (a current GL context)
// and ui_plugin; add it after render_plugin.
void ui_render_plugin(App& app);

}  // namespace engine
