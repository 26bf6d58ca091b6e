// A font file from the fuzzer through the loader, the glyph coverage check and the layout of
// the game's kind of text (Cyrillic, digits, symbols, two lines). The size comes from the
// input's length, so that small and very large glyphs are both tried.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/ui/detail/text.hpp"
#include "engine/ui/ui.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string error;
    std::optional<engine::Font> font = engine::load_font(std::vector<uint8_t>(data, data + size), error);
    if (!font) return 0;
    static const char* TEXT = "ЗДОРОВЬЕ 100 ∞ — •\nПОБЕДА! Wq@#0";
    engine::font_missing_glyphs(*font, TEXT);
    static const float SIZES[] = {9.0f, 26.0f, 96.0f, 300.0f};
    engine::detail::TextPipeline pipeline;
    engine::UiTextStats stats;
    engine::TextLayoutInfo layout;
    engine::detail::build_text_layout(pipeline, 1, *font, TEXT, SIZES[size % 4], layout, stats);
    return 0;
}
