// Fonts and text: UTF-8 decoding, the "ttf" loader, FreeType faces, glyph atlases and the
// layout of a text run into positioned glyphs.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <unordered_map>

#include "engine/ui/detail/text.hpp"

namespace engine {

std::u32string decode_utf8(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        if (b0 < 0x80) {
            out.push_back(b0);
            ++i;
            continue;
        }
        size_t len = 0;
        char32_t cp = 0, min = 0;
        if ((b0 & 0xE0) == 0xC0) len = 2, cp = b0 & 0x1F, min = 0x80;
        else if ((b0 & 0xF0) == 0xE0) len = 3, cp = b0 & 0x0F, min = 0x800;
        else if ((b0 & 0xF8) == 0xF0) len = 4, cp = b0 & 0x07, min = 0x10000;
        bool ok = len != 0 && i + len <= s.size();
        for (size_t k = 1; ok && k < len; ++k) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            if ((b & 0xC0) != 0x80) ok = false;
            else cp = (cp << 6) | (b & 0x3F);
        }
        // Overlong forms, UTF-16 surrogates and values past U+10FFFF are not characters.
        if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
        if (ok) {
            out.push_back(cp);
            i += len;
        } else {
            out.push_back(0xFFFD);
            ++i;
        }
    }
    return out;
}

namespace {

// A FreeType library and one face for a short job on any thread (loader, coverage checks).
struct ScopedFace {
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    FT_Error error = 0;

    ScopedFace(const uint8_t* data, size_t size) {
        error = FT_Init_FreeType(&lib);
        if (error) return;
        error = FT_New_Memory_Face(lib, data, FT_Long(size), 0, &face);
    }
    ~ScopedFace() {
        if (face) FT_Done_Face(face);
        if (lib) FT_Done_FreeType(lib);
    }
    ScopedFace(const ScopedFace&) = delete;
    ScopedFace& operator=(const ScopedFace&) = delete;
};

}  // namespace

std::optional<Font> load_font(std::vector<uint8_t> bytes, std::string& error) {
    if (bytes.empty()) {
        error = "empty file";
        return std::nullopt;
    }
    auto data = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
    ScopedFace f(data->data(), data->size());
    if (!f.lib) {
        error = "FreeType could not start (error " + std::to_string(f.error) + ")";
        return std::nullopt;
    }
    if (f.error || !f.face) {
        error = "not a font FreeType can read (error " + std::to_string(f.error) + ")";
        return std::nullopt;
    }
    if (!FT_IS_SCALABLE(f.face)) {
        error = "the font has no scalable outlines";
        return std::nullopt;
    }
    Font font;
    font.data = std::move(data);
    font.family = f.face->family_name ? f.face->family_name : "";
    return font;
}

std::vector<char32_t> font_missing_glyphs(const Font& font, std::string_view text) {
    std::vector<char32_t> missing;
    const std::u32string cps = decode_utf8(text);
    if (!font.data) return std::vector<char32_t>(cps.begin(), cps.end());
    ScopedFace f(font.data->data(), font.data->size());
    for (char32_t cp : cps)
        if (cp != U'\n' && (!f.face || FT_Get_Char_Index(f.face, FT_ULong(cp)) == 0)) missing.push_back(cp);
    return missing;
}

namespace detail {

namespace {

struct GlyphEntry {
    uint32_t page = 0;
    uint32_t x = 0, y = 0, w = 0, h = 0;  // atlas texels; w or h 0: nothing to draw
    int left = 0, top = 0;                // bitmap offset from the pen on the baseline
    float advance = 0.0f;
};

// The glyphs of one face at one size, packed into shelves on pages of a fixed size.
struct SizeAtlas {
    float ascender = 0.0f, descender = 0.0f;  // pixels, descender negative
    std::unordered_map<FT_UInt, GlyphEntry> glyphs;
    uint32_t page_dim = 512;
    int current_page = -1;
    uint32_t shelf_x = 0, shelf_y = 0, shelf_h = 0;
    bool told_too_large = false;  // the warning about glyphs past the page size has been given
};

struct FaceEntry {
    std::shared_ptr<const std::vector<uint8_t>> data;  // FreeType reads the bytes in place
    FT_Face face = nullptr;
    bool failed = false;
    std::map<uint32_t, SizeAtlas> sizes;  // by the size in 1/64 pixel
};

constexpr uint32_t GLYPH_PADDING = 1;  // keeps neighbours out of each other's texels

}  // namespace

struct FontFaces {
    FT_Library lib = nullptr;
    bool init_failed = false;
    std::unordered_map<AssetId, FaceEntry> faces;

    ~FontFaces() {
        for (auto& [id, f] : faces)
            if (f.face) FT_Done_Face(f.face);
        if (lib) FT_Done_FreeType(lib);
    }
};

TextPipeline::TextPipeline() : faces(std::make_unique<FontFaces>()) {}
TextPipeline::~TextPipeline() = default;
TextPipeline::TextPipeline(TextPipeline&&) noexcept = default;
TextPipeline& TextPipeline::operator=(TextPipeline&&) noexcept = default;

namespace {

FT_Face face_for(FontFaces& ff, AssetId id, const Font& font) {
    if (!ff.lib && !ff.init_failed) {
        if (FT_Error e = FT_Init_FreeType(&ff.lib)) {
            std::fprintf(stderr, "ui: FreeType could not start (error %d); texts are not drawn\n", e);
            ff.init_failed = true;
        }
    }
    if (!ff.lib) return nullptr;
    FaceEntry& entry = ff.faces[id];
    if (entry.face || entry.failed) return entry.face;
    entry.data = font.data;
    FT_Error e = entry.data ? FT_New_Memory_Face(ff.lib, entry.data->data(), FT_Long(entry.data->size()), 0,
                                                 &entry.face)
                            : FT_Err_Invalid_Argument;
    if (e) {
        std::fprintf(stderr, "ui: font '%s' cannot be opened (error %d); its texts are not drawn\n",
                     font.family.c_str(), e);
        entry.face = nullptr;
        entry.failed = true;
    }
    return entry.face;
}

// Copies a rendered glyph bitmap into the atlas; an entry with w = h = 0 draws nothing.
void pack_glyph(TextPipeline& tp, SizeAtlas& atlas, const FT_Bitmap& bm, GlyphEntry& g) {
    const uint32_t w = bm.width, h = bm.rows;
    if (w == 0 || h == 0 || bm.pixel_mode != FT_PIXEL_MODE_GRAY) return;
    if (w + GLYPH_PADDING > atlas.page_dim || h + GLYPH_PADDING > atlas.page_dim) return;
    if (atlas.current_page >= 0 && atlas.shelf_x + w + GLYPH_PADDING > atlas.page_dim) {
        atlas.shelf_y += atlas.shelf_h + GLYPH_PADDING;
        atlas.shelf_x = 0;
        atlas.shelf_h = 0;
    }
    if (atlas.current_page < 0 || atlas.shelf_y + h + GLYPH_PADDING > atlas.page_dim) {
        AtlasPage page;
        page.width = page.height = atlas.page_dim;
        page.pixels.assign(size_t(atlas.page_dim) * atlas.page_dim, 0);
        tp.pages.push_back(std::move(page));
        atlas.current_page = int(tp.pages.size() - 1);
        atlas.shelf_x = atlas.shelf_y = atlas.shelf_h = 0;
    }
    AtlasPage& page = tp.pages[size_t(atlas.current_page)];
    g.page = uint32_t(atlas.current_page);
    g.x = atlas.shelf_x + GLYPH_PADDING;
    g.y = atlas.shelf_y + GLYPH_PADDING;
    g.w = w;
    g.h = h;
    const int pitch = bm.pitch;
    for (uint32_t row = 0; row < h; ++row) {
        const uint8_t* src = pitch >= 0 ? bm.buffer + size_t(row) * size_t(pitch)
                                        : bm.buffer + size_t(h - 1 - row) * size_t(-pitch);
        std::memcpy(&page.pixels[size_t(g.y + row) * page.width + g.x], src, w);
    }
    ++page.version;
    atlas.shelf_x += w + GLYPH_PADDING;
    atlas.shelf_h = std::max(atlas.shelf_h, h);
}

// What one layout may rasterise: one full atlas page of the largest kind. Glyphs past it are
// left out of this layout, and not remembered, so a later layout may still draw them.
constexpr uint64_t TEXT_RASTER_TEXELS = uint64_t(4096) * 4096;

// `too_large` is set when the glyph can never fit an atlas page at this size.
GlyphEntry glyph_for(TextPipeline& tp, FT_Face face, SizeAtlas& atlas, FT_UInt index, uint64_t& texels_left,
                     bool& deferred, bool& too_large, UiTextStats& stats) {
    if (auto it = atlas.glyphs.find(index); it != atlas.glyphs.end()) return it->second;
    GlyphEntry g;
    // A glyph that fails to load stays an empty entry with no advance; it is not retried.
    if (FT_Load_Glyph(face, index, FT_LOAD_DEFAULT) != 0) return atlas.glyphs[index] = g;
    const FT_GlyphSlot slot = face->glyph;
    g.advance = float(slot->advance.x) / 64.0f;
    // The bitmap's size, from the outline's control box before anything is rendered: a glyph
    // that could not fit its atlas page is never rendered at all (a broken font may declare a
    // glyph thousands of pixels wide), and one that would overrun this text's share waits.
    uint64_t w = slot->bitmap.width, h = slot->bitmap.rows;
    if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
        FT_BBox box;
        FT_Outline_Get_CBox(&slot->outline, &box);
        w = uint64_t((int64_t(box.xMax + 63) >> 6) - (int64_t(box.xMin) >> 6));
        h = uint64_t((int64_t(box.yMax + 63) >> 6) - (int64_t(box.yMin) >> 6));
    }
    if (w + GLYPH_PADDING > atlas.page_dim || h + GLYPH_PADDING > atlas.page_dim) {
        too_large = true;
        return atlas.glyphs[index] = g;
    }
    if (w * h > texels_left) {
        deferred = true;
        return g;
    }
    texels_left -= w * h;
    if (slot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0)
        return atlas.glyphs[index] = g;
    ++stats.glyphs_rasterized;
    g.left = slot->bitmap_left;
    g.top = slot->bitmap_top;
    pack_glyph(tp, atlas, slot->bitmap, g);
    return atlas.glyphs[index] = g;
}

}  // namespace

bool build_text_layout(TextPipeline& tp, AssetId font_id, const Font& font, std::string_view text, float size,
                       TextLayoutInfo& out, UiTextStats& stats, bool* deferred) {
    bool left_out = false;
    if (deferred) *deferred = false;
    out.size = Vec2(0.0f);
    out.glyphs.clear();
    ++stats.layouts_built;
    FT_Face face = face_for(*tp.faces, font_id, font);
    if (!face) return false;
    if (!(size > 0.0f) || !std::isfinite(size)) return true;  // nothing to show, nothing wrong

    const auto size64 = uint32_t(std::lround(std::min(size, 4096.0f) * 64.0f));
    if (FT_Set_Char_Size(face, 0, FT_F26Dot6(size64), 72, 72) != 0) return false;
    auto [it, fresh] = tp.faces->faces[font_id].sizes.try_emplace(size64);
    SizeAtlas& atlas = it->second;
    if (fresh) {
        atlas.ascender = float(face->size->metrics.ascender) / 64.0f;
        atlas.descender = float(face->size->metrics.descender) / 64.0f;
        while (atlas.page_dim < size * 8.0f && atlas.page_dim < 4096) atlas.page_dim *= 2;
    }

    // The font's ascent and descent sit in the middle of each 1.2 × size line.
    const float line_height = LINE_HEIGHT_PER_SIZE * size;
    const float first_baseline = (line_height - (atlas.ascender - atlas.descender)) * 0.5f + atlas.ascender;
    float pen = 0.0f, widest = 0.0f;
    int line = 0;
    uint64_t texels_left = TEXT_RASTER_TEXELS;
    bool too_large = false;
    for (char32_t cp : decode_utf8(text)) {
        if (cp == U'\n') {
            widest = std::max(widest, pen);
            pen = 0.0f;
            ++line;
            continue;
        }
        const GlyphEntry g =
            glyph_for(tp, face, atlas, FT_Get_Char_Index(face, FT_ULong(cp)), texels_left, left_out, too_large, stats);
        if (g.w > 0 && g.h > 0) {
            const float baseline = std::round(first_baseline + float(line) * line_height);
            PositionedGlyph pg;
            pg.code_point = cp;
            pg.position = Vec2(std::round(pen) + float(g.left), baseline - float(g.top));
            pg.size = Vec2(float(g.w), float(g.h));
            pg.atlas_page = g.page;
            pg.atlas_position = Vec2(float(g.x), float(g.y));
            out.glyphs.push_back(pg);
        }
        pen += g.advance;
    }
    // Otherwise the texts of such a font would just be missing from the screen, with no word why.
    if (too_large && !atlas.told_too_large) {
        atlas.told_too_large = true;
        std::fprintf(stderr, "ui: font '%s' at size %g has glyphs too large for the glyph atlas; they are not drawn\n",
                     font.family.c_str(), double(size));
    }
    out.size = Vec2(std::max(widest, pen), float(line + 1) * line_height);
    if (deferred) *deferred = left_out;
    return true;
}

}  // namespace detail
}  // namespace engine
