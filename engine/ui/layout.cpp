// The layout pass: text measuring with its cache, the flexbox subset, and the drawing order.
#include <algorithm>
#include <bit>
#include <optional>

#include "engine/app/app.hpp"
#include "engine/ui/detail/text.hpp"
#include "engine/window/window.hpp"

namespace engine {

namespace {

// What a TextLayoutInfo was built from; the layout is rebuilt only when one of these changes
// (sizes compare by their bits, so that a NaN size is not "changed" every frame).
struct TextCacheKey {
    std::string text;
    // The asset's id rather than its contents: a text pointed at another font is laid out again,
    // while one whose font merely stays loaded is not.
    AssetId font = 0;
    float size = 0.0f;
    // Whether the font was in its store at the last build. A text spawned before its font has
    // loaded gets an empty layout with false here, and the mismatch triggers the real build once
    // the font arrives.
    bool font_ready = false;
};

// Given to a node the first time the layout sees it and kept from then on. Child nodes get one
// too, so a child that later becomes a root sorts by when it was first seen, not by when it was
// detached.
struct UiSpawnSeq {
    uint64_t seq = 0;
};

// Auto gives nothing rather than 0, so callers can tell "not set" from a real zero. Percent is on
// a 0 to 100 scale: 25 of a base of 800 gives 200.
std::optional<float> resolve(Val v, float base) {
    switch (v.kind) {
        case ValKind::Px: return v.value;
        case ValKind::Percent: return base * v.value * 0.01f;
        case ValKind::Auto: break;
    }
    return std::nullopt;
}

// Margins as (left, top) and (right, bottom); percentages refer to the container's width.
struct Margins {
    Vec2 start{0.0f}, end{0.0f};
};
Margins margins_of(const Node& n, Vec2 container) {
    return {Vec2(resolve(n.margin.left, container.x).value_or(0.0f), resolve(n.margin.top, container.x).value_or(0.0f)),
            Vec2(resolve(n.margin.right, container.x).value_or(0.0f),
                 resolve(n.margin.bottom, container.x).value_or(0.0f))};
}

// Gives a Node to entities that have a C but none, since the solver passes over entities without
// one. They are gathered first and the insertions start after the walk.
template <class C>
void give_default_nodes(World& w) {
    Storage<C>* s = w.storage<C>();
    if (!s) return;
    std::vector<Entity> bare;
    for (size_t i = 0; i < s->size(); ++i)
        if (!w.has<Node>(s->entities()[i])) bare.push_back(s->entities()[i]);
    for (Entity e : bare) w.insert(e, Node{});
}

// Must run before the solver, which takes a text's measured size from TextLayoutInfo.
void refresh_texts(World& w) {
    Storage<Text>* texts = w.storage<Text>();
    if (!texts) return;
    auto& pipeline = w.resource<detail::TextPipeline>();
    auto& stats = w.resource<UiTextStats>();
    const Assets<Font>* fonts = w.resource_ptr<Assets<Font>>();
    for (size_t i = 0; i < texts->size(); ++i) {
        const Entity e = texts->entities()[i];
        const Text& text = texts->values()[i];
        const Font* font = fonts ? fonts->get(text.font) : nullptr;
        TextCacheKey* key = w.get<TextCacheKey>(e);
        if (key && key->font_ready == (font != nullptr) && key->font == text.font.id &&
            std::bit_cast<uint32_t>(key->size) == std::bit_cast<uint32_t>(text.size) && key->text == text.text)
            continue;
        TextLayoutInfo* info = w.get<TextLayoutInfo>(e);
        if (!info) info = &w.insert(e, TextLayoutInfo{});
        bool deferred = false;
        // The return value is not needed: on a font FreeType rejects, the layout comes back empty
        // and the key below is still stored.
        if (font) detail::build_text_layout(pipeline, text.font.id, *font, text.text, text.size, *info, stats, &deferred);
        else *info = TextLayoutInfo{};
        // Without a key the comparison above cannot match next frame. Glyphs rasterised so far
        // stay in the atlas and cost nothing then, so repeated passes get further. Left-out glyphs
        // still advance the pen, so the text's size is already right.
        if (deferred) {
            // Glyphs past one layout's share: the text is laid out again next frame, with more.
            w.remove<TextCacheKey>(e);
            continue;
        }
        if (!key) key = &w.insert(e, TextCacheKey{});
        key->text = text.text;
        key->font = text.font.id;
        key->size = text.size;
        // A font FreeType rejects counts as ready: retrying it every frame would change nothing.
        key->font_ready = font != nullptr;
    }
}

// Works in two recursive steps: node_size measures a subtree without writing anything, and place
// fixes a node's box, then measures and places its children against it. Entities passed to either
// must have a Node.
class Solver {
public:
    Solver(World& w, std::vector<Entity>& order) : w_(w), order_(order) {}

    // The window acts as the container. Roots do not flow around one another: each starts from the
    // window's top left corner, and an auto size shrinks to the content.
    void place_root(Entity e, Vec2 window) {
        const Node& n = *w_.get<Node>(e);
        if (n.position_type == PositionType::Absolute) {
            place_absolute(e, Vec2(0.0f), window);
        } else {
            const Margins m = margins_of(n, window);
            place(e, m.start + relative_offset(n, window), node_size(e, window));
        }
    }

private:
    template <class F>
    void each_child_node(Entity e, F&& f) {
        if (const Children* ch = w_.get<Children>(e))
            for (Entity c : ch->list)
                if (const Node* n = w_.get<Node>(c)) f(c, *n);
    }

    // Left wins over right and top over bottom when both are set. A right of 10 moves the box 10
    // to the left.
    static Vec2 relative_offset(const Node& n, Vec2 container) {
        Vec2 off(0.0f);
        if (auto l = resolve(n.left, container.x)) off.x = *l;
        else if (auto r = resolve(n.right, container.x)) off.x = -*r;
        if (auto t = resolve(n.top, container.y)) off.y = *t;
        else if (auto b = resolve(n.bottom, container.y)) off.y = -*b;
        return off;
    }

    // The size of a text, or the extent of the children in flow along the node's direction.
    Vec2 content_size(Entity e, const Node& n, Vec2 container) {
        // A text's own measure decides; children it may have do not enlarge it.
        if (const TextLayoutInfo* info = w_.get<TextLayoutInfo>(e)) return info->size;
        // Index into Vec2 of the axis the children follow: 0 is x, 1 is y, and 1 - main is the
        // cross axis.
        const int main = n.flex_direction == FlexDirection::Column ? 1 : 0;
        const float gap = main == 1 ? resolve(n.row_gap, container.y).value_or(0.0f) : 0.0f;
        Vec2 extent(0.0f);
        int count = 0;
        each_child_node(e, [&](Entity c, const Node& cn) {
            if (cn.position_type == PositionType::Absolute) return;
            const Margins m = margins_of(cn, container);
            const Vec2 outer = node_size(c, container) + m.start + m.end;
            extent[main] += outer[main];
            extent[1 - main] = std::max(extent[1 - main], outer[1 - main]);
            ++count;
        });
        // Gaps lie between children, not around them: three 20 high children in a column with a
        // gap of 5 need 60 + 10 = 70.
        if (count > 1) extent[main] += gap * float(count - 1);
        return extent;
    }

    Vec2 node_size(Entity e, Vec2 container) {
        const Node& n = *w_.get<Node>(e);
        const std::optional<float> w = resolve(n.width, container.x), h = resolve(n.height, container.y);
        Vec2 size(w.value_or(0.0f), h.value_or(0.0f));
        if (!w || !h) {
            // An auto axis has no size yet, so the container's extent is handed on as the base for
            // the children's percentages.
            const Vec2 c = content_size(e, n, Vec2(w.value_or(container.x), h.value_or(container.y)));
            if (!w) size.x = c.x;
            if (!h) size.y = c.y;
        }
        return glm::max(size, Vec2(0.0f));
    }

    // Offsets count from the edges of the container's box at `origin`. In a container 200 wide,
    // left 10 and right 20 with auto width and no margins give a width of 170; width 50 with right
    // 20 alone puts x at 130. With neither offset, the box sits at its start margin.
    void place_absolute(Entity e, Vec2 origin, Vec2 container) {
        const Node& n = *w_.get<Node>(e);
        const Margins m = margins_of(n, container);
        Vec2 size = node_size(e, container);
        const std::optional<float> l = resolve(n.left, container.x), r = resolve(n.right, container.x);
        const std::optional<float> t = resolve(n.top, container.y), b = resolve(n.bottom, container.y);
        // Both offsets and no size: the box spans between them.
        if (n.width.is_auto() && l && r) size.x = std::max(0.0f, container.x - *l - *r - m.start.x - m.end.x);
        if (n.height.is_auto() && t && b) size.y = std::max(0.0f, container.y - *t - *b - m.start.y - m.end.y);
        Vec2 pos(m.start);
        if (l) pos.x = *l + m.start.x;
        else if (r) pos.x = container.x - *r - m.end.x - size.x;
        if (t) pos.y = *t + m.start.y;
        else if (b) pos.y = container.y - *b - m.end.y - size.y;
        place(e, origin + pos, size);
    }

    void place(Entity e, Vec2 pos, Vec2 size) {
        // The index is read before the push, so it equals the node's position in the drawing
        // order. Parents are pushed before their children and are therefore drawn beneath them.
        w_.insert(e, ComputedNode{pos, size, uint32_t(order_.size())});
        order_.push_back(e);
        const Node& n = *w_.get<Node>(e);

        // Flow children first (their positions depend on each other), then every child placed
        // in child order so that later siblings draw over earlier ones.
        const int main = n.flex_direction == FlexDirection::Column ? 1 : 0, cross = 1 - main;
        const float gap = main == 1 ? resolve(n.row_gap, size.y).value_or(0.0f) : 0.0f;
        struct Flow {
            Entity e;
            Vec2 size, outer;
            Margins m;
        };
        std::vector<Flow> flow;
        float total = 0.0f;
        each_child_node(e, [&](Entity c, const Node& cn) {
            if (cn.position_type == PositionType::Absolute) return;
            Flow f{c, node_size(c, size), Vec2(0.0f), margins_of(cn, size)};
            const Val cross_val = cross == 0 ? cn.width : cn.height;
            // Must precede the outer size, which includes the stretched extent. In a row 100 high,
            // an auto-height child with margins of 5 above and below becomes 90 high; an explicit
            // height is kept.
            if (n.align_items == AlignItems::Stretch && cross_val.is_auto())
                f.size[cross] = std::max(0.0f, size[cross] - f.m.start[cross] - f.m.end[cross]);
            f.outer = f.size + f.m.start + f.m.end;
            total += f.outer[main];
            flow.push_back(f);
        });
        if (flow.size() > 1) total += gap * float(flow.size() - 1);

        float cursor = 0.0f;
        // Overflow makes this negative: 140 of children centred in 100 start at -20 and spill
        // equally past both ends.
        if (n.justify_content == JustifyContent::Center) cursor = (size[main] - total) * 0.5f;
        else if (n.justify_content == JustifyContent::FlexEnd) cursor = size[main] - total;

        std::vector<Vec2> flow_pos;
        flow_pos.reserve(flow.size());
        for (const Flow& f : flow) {
            Vec2 p(0.0f);
            p[main] = cursor + f.m.start[main];
            float free = size[cross] - f.outer[cross];
            float lead = n.align_items == AlignItems::Center  ? free * 0.5f
                         : n.align_items == AlignItems::FlexEnd ? free
                                                                : 0.0f;
            p[cross] = lead + f.m.start[cross];
            // The relative offset is added here and not to the cursor, so shifting one child
            // leaves its siblings where they were.
            flow_pos.push_back(pos + p + relative_offset(*w_.get<Node>(f.e), size));
            cursor += f.outer[main] + gap;
        }

        // This walk visits the children in the same order and with the same Absolute test as the
        // first, so next_flow pairs each flow child with its own entry.
        size_t next_flow = 0;
        each_child_node(e, [&](Entity c, const Node& cn) {
            if (cn.position_type == PositionType::Absolute) {
                place_absolute(c, pos, size);
            } else {
                place(c, flow_pos[next_flow], flow[next_flow].size);
                ++next_flow;
            }
        });
    }

    World& w_;
    std::vector<Entity>& order_;
};

// Falls back to the headless size when no PrimaryWindow entity has a Window, so layout still has a
// container to work with.
Vec2 primary_window_size(World& w) {
    if (Storage<PrimaryWindow>* primary = w.storage<PrimaryWindow>())
        for (size_t i = 0; i < primary->size(); ++i)
            if (const Window* win = w.get<Window>(primary->entities()[i]))
                return Vec2(float(win->width), float(win->height));
    return Vec2(float(HEADLESS_WIDTH), float(HEADLESS_HEIGHT));
}

void ui_layout(World& w) {
    // Default nodes come before the Node storage is fetched, so a bare text or background takes
    // part in this same frame.
    give_default_nodes<Text>(w);
    give_default_nodes<BackgroundColor>(w);
    refresh_texts(w);

    auto& draw = w.resource<detail::UiDrawList>();
    // Cleared before the early return, so no order from an earlier frame survives when there are
    // no nodes.
    draw.order.clear();
    Storage<Node>* nodes = w.storage<Node>();
    if (!nodes) return;

    // Roots draw in the order they first appeared; a frame's new nodes in storage order,
    // which is the order their spawns were applied.
    draw.roots.clear();
    for (size_t i = 0; i < nodes->size(); ++i) {
        const Entity e = nodes->entities()[i];
        const UiSpawnSeq* seq = w.get<UiSpawnSeq>(e);
        if (!seq) seq = &w.insert(e, UiSpawnSeq{draw.next_spawn_seq++});
        const Parent* p = w.get<Parent>(e);
        // A node under a dead parent, or under one without a Node, is a root too; no solver walk
        // would reach it otherwise.
        if (!p || !w.alive(p->entity) || !w.has<Node>(p->entity)) draw.roots.emplace_back(seq->seq, e);
    }
    std::sort(draw.roots.begin(), draw.roots.end());

    const Vec2 window = primary_window_size(w);
    Solver solver(w, draw.order);
    for (const auto& [seq, e] : draw.roots) solver.place_root(e, window);
}

}  // namespace

void ui_plugin(App& app) {
    // Comes first because the AssetServer is used below to register the loader.
    app.add_plugin(asset_plugin);
    // A font store that already exists is kept, along with the fonts in it.
    if (!app.world.has_resource<Assets<Font>>()) app.insert_resource(Assets<Font>{});
    app.insert_resource(detail::TextPipeline{});
    app.insert_resource(detail::UiDrawList{});
    app.insert_resource(UiTextStats{});
    app.world.resource<AssetServer>().register_loader<Font>(
        "ttf", [](const std::vector<uint8_t>& bytes, LoadContext&, std::string& error) {
            // load_font opens a FreeType library of its own for the check, so loading does not
            // touch the TextPipeline that the layout uses.
            return load_font(bytes, error);
        });
    // During Update, ComputedNode therefore still holds the previous frame's boxes.
    app.add_systems(Stage::PostUpdate, SYSTEM(ui_layout));
}

}  // namespace engine
