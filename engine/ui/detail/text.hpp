// Shared between the layout and the UI's drawing: the glyph atlas pages that FreeType fills and
// the order in which the layout wants the nodes drawn. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/ecs/ecs.hpp"
#include "engine/ui/ui.hpp"

namespace engine::detail {

// One single-channel coverage texture; `version` changes whenever glyphs are added to it.
struct AtlasPage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;
    uint64_t version = 0;
};

struct FontFaces;  // FreeType library, faces and per-size glyph tables (text.cpp)

// Resource: every FreeType face in use and the atlases of each (font, size).
struct TextPipeline {
    std::unique_ptr<FontFaces> faces;
    std::vector<AtlasPage> pages;

    TextPipeline();
    ~TextPipeline();
    TextPipeline(TextPipeline&&) noexcept;
    TextPipeline& operator=(TextPipeline&&) noexcept;
};

// Lays `text` out in `font` at `size`, rasterising glyphs not yet in the atlas. Returns false
// (and an empty layout) when FreeType cannot use the font. A glyph too large for its atlas page
// is never drawn, and one line on stderr says so once per (font, size). One layout rasterises
// at most one 4096 × 4096 page of new glyphs, and sets `deferred` when it left some out for a
// later layout to draw.
bool build_text_layout(TextPipeline& pipeline, AssetId font_id, const Font& font, std::string_view text,
                       float size, TextLayoutInfo& out, UiTextStats& stats, bool* deferred = nullptr);

// Resource: the nodes in drawing order, rebuilt by the layout each frame.
struct UiDrawList {
    std::vector<Entity> order;
    uint64_t next_spawn_seq = 0;
    std::vector<std::pair<uint64_t, Entity>> roots;  // scratch
};

}  // namespace engine::detail
