/*
 * Checks the UI layout by spawning nodes and texts through the fixture, running app.update() and
 * comparing the computed position, size and draw order with values worked out by hand. Positions
 * are absolute window pixels with y growing downwards, for children as well as roots. Text sizes
 * are read back from the layout where a position depends on them, so those expectations don't
 * hard-code glyph widths. Nothing is computed until the update, so the nodes must be spawned and
 * linked before it.
 */
#include <array>
#include <string>

#include "engine/window/window.hpp"
#include "ui_fixture.hpp"

namespace engine::test {
namespace {

using LayoutTest = UiFixture;

// Takes all four offsets so that a test spells out which edges anchor the box; the others are
// passed as A. Width and height keep their defaults, which lets a text size itself or two opposite
// offsets stretch the box.
Node absolute(Val left, Val right, Val top, Val bottom) {
    Node n;
    n.position_type = PositionType::Absolute;
    n.left = left;
    n.right = right;
    n.top = top;
    n.bottom = bottom;
    return n;
}

constexpr Val A = Val::Auto();

// An absolute box at (left, top) of the given size.
Node absolute_box(Val left, Val top, Val width, Val height) {
    // Right and bottom stay auto, so the box hangs from its top left corner and the size alone
    // decides where it ends.
    Node n = absolute(left, Val::Auto(), top, Val::Auto());
    n.width = width;
    n.height = height;
    return n;
}
constexpr Val px(float v) { return Val::Px(v); }
// On a scale of 0 to 100: pct(50) as a left offset in the 1280 wide window is 640.
constexpr Val pct(float v) { return Val::Percent(v); }

// Absolute roots against the 1280 × 720 headless window. Texts are as large as their text; the
// expected corner uses that size as `w`, `h`, so the table states how the offsets anchor.
TEST_F(LayoutTest, AbsoluteRootsArePlacedByTheirOffsets) {
    struct Case {
        const char* what;
        Node node;
        const char* text;  // nullptr: a box with the node's own size
        float font_size;
        // expected position = base + factor * (w, h)
        Vec2 base, factor;
        // Compared as the whole expected size, so a box whose width comes from its offsets needs
        // its result here, such as 1280 - 100 - 100 = 1080 for the span.
        Vec2 fixed_size;  // boxes only
    };
    // Edits a copy of the node and returns it, so a case can set margins or sizes inside the
    // table's initialiser.
    auto with = [](Node n, auto edit) {
        edit(n);
        return n;
    };
    // A factor of -1 marks an axis anchored at its far edge. For the first case the bottom edge
    // lies at 720 - 14 = 706 and a 26 pixel text is 31.2 high, so its top is at 674.8. Percentages
    // resolve before margins are added: 50% of 1280 less 8 gives 632.
    const std::array cases = {
        Case{"left/bottom px", absolute(px(18), A, A, px(14)), "ЗДОРОВЬЕ 100", 26, {18, 706}, {0, -1}, {}},
        Case{"right/bottom px", absolute(A, px(18), A, px(14)), "ПИСТОЛЕТ ∞", 26, {1262, 706}, {-1, -1}, {}},
        Case{"right/top px", absolute(A, px(18), px(14), A), "ВРАГИ 10/10", 22, {1262, 14}, {-1, 0}, {}},
        Case{"percent with negative margins",
             with(absolute(pct(50), A, pct(50), A), [](Node& n) { n.margin.left = px(-8), n.margin.top = px(-17); }),
             "+", 34, {632, 343}, {0, 0}, {}},
        Case{"percent of the height for top",
             with(absolute(pct(50), A, pct(42), A), [](Node& n) { n.margin.left = px(-80); }), "попадание", 30,
             {560, 302.4f}, {0, 0}, {}},
        Case{"empty text keeps its place", with(absolute(pct(50), A, px(52), A), [](Node& n) { n.margin.left = px(-140); }),
             "", 30, {500, 52}, {0, 0}, {}},
        Case{"full-window box", absolute_box(px(0), px(0), pct(100), pct(100)), nullptr, 0, {0, 0}, {}, {1280, 720}},
        Case{"percent right/bottom", with(absolute(A, pct(10), A, pct(10)), [](Node& n) { n.width = px(200), n.height = px(50); }),
             nullptr, 0, {952, 598}, {}, {200, 50}},
        Case{"left and right span", with(absolute(px(100), px(100), px(10), A), [](Node& n) { n.height = px(5); }),
             nullptr, 0, {100, 10}, {}, {1080, 5}},
        Case{"negative margin on a right anchor", with(absolute(A, px(0), A, px(0)), [](Node& n) {
                 // A negative margin on the anchored side pushes the box out past the window's
                 // edge: 1280 - 10 + 4 = 1274 and 720 - 10 + 6 = 716.
                 n.width = px(10), n.height = px(10), n.margin.right = px(-4), n.margin.bottom = px(-6);
             }),
             nullptr, 0, {1274, 716}, {}, {10, 10}},
    };
    std::vector<Entity> ents;
    // All cases share one window and one update; as absolute roots they don't displace each other.
    // Entities keep the order of the table, so an index serves both.
    for (const Case& c : cases) ents.push_back(c.text ? spawn_text(c.text, c.font_size, c.node) : spawn_box(c.node));
    app.update();
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const Vec2 size = c.text ? text_size(ents[i]) : c.fixed_size;
        if (c.text) {
            // Width is positive exactly when the text has characters, while an empty text still
            // keeps the height of one line.
            EXPECT_EQ(size.x > 0.0f, *c.text != '\0');
            EXPECT_FLOAT_EQ(size.y, 1.2f * c.font_size);
        }
        const ComputedNode& got = computed(ents[i]);
        const Vec2 want = c.base + c.factor * size;
        EXPECT_NEAR(got.position.x, want.x, 1e-3f);
        EXPECT_NEAR(got.position.y, want.y, 1e-3f);
        EXPECT_FLOAT_EQ(got.size.x, size.x);
        EXPECT_FLOAT_EQ(got.size.y, size.y);
    }
}

TEST_F(LayoutTest, TextMeasuresAsItsAdvancesAndLines) {
    Entity one = spawn_text("Ж", 26);
    Entity three = spawn_text("ЖЖЖ", 26);
    Entity lines = spawn_text("Ж\nЖЖЖ\n", 20);
    Entity empty = spawn_text("", 26);
    app.update();
    EXPECT_GT(text_size(one).x, 10.0f);
    EXPECT_FLOAT_EQ(text_size(three).x, 3.0f * text_size(one).x);
    // Scales the width from size 26 to size 20, with 2 pixels of slack because advances at two
    // font sizes need not be exactly proportional.
    EXPECT_NEAR(text_size(lines).x, 3.0f * text_size(one).x * 20.0f / 26.0f, 2.0f);
    // The trailing newline opens a third, empty line, so the height is 3 * 1.2 * 20 = 72.
    EXPECT_FLOAT_EQ(text_size(lines).y, 3 * 24.0f);
    EXPECT_EQ(text_size(empty), Vec2(0.0f, 1.2f * 26));
}

// The start screen's shape: a full-window column centring its texts both ways with a row gap.
TEST_F(LayoutTest, FullWindowColumnCentresItsChildrenWithARowGap) {
    Node root = absolute_box(px(0), px(0), pct(100), pct(100));
    root.flex_direction = FlexDirection::Column;
    root.align_items = AlignItems::Center;
    root.justify_content = JustifyContent::Center;
    root.row_gap = px(14);
    Entity r = spawn_box(root);
    const std::array<std::pair<const char*, float>, 3> lines = {
        std::pair{"КесТал", 84.0f}, {"Пустынная база. 10 врагов. Зачисти всё.", 26.0f}, {"WASD — идти • Shift — бег", 20.0f}};
    std::vector<Entity> kids;
    for (auto [text, size] : lines) {
        // A child with a Text alone: the layout gives it a default Node.
        Entity c = app.world.spawn();
        app.world.insert(c, Text{text, font, size, Color::white()});
        app.world.add_child(r, c);
        kids.push_back(c);
    }
    app.update();

    EXPECT_EQ(computed(r).size, Vec2(1280, 720));
    // Two gaps lie between three lines. The total is 28 + 1.2 * (84 + 26 + 20) = 184, so the first
    // line starts at (720 - 184) / 2 = 268 and the next at 268 + 100.8 + 14 = 382.8.
    float total = 2 * 14.0f;
    for (auto [text, size] : lines) total += 1.2f * size;
    float y = (720 - total) / 2;
    for (size_t i = 0; i < kids.size(); ++i) {
        SCOPED_TRACE(lines[i].first);
        const Vec2 size = text_size(kids[i]);
        EXPECT_EQ(computed(kids[i]).size, size);
        EXPECT_NEAR(computed(kids[i]).position.x, (1280 - size.x) / 2, 1e-3f);
        EXPECT_NEAR(computed(kids[i]).position.y, y, 1e-3f);
        y += size.y + 14;
    }
}

TEST_F(LayoutTest, FlowChildrenFollowJustifyAlignMarginsAndStretch) {
    Node row = absolute_box(px(10), px(10), px(400), px(100));
    row.align_items = AlignItems::Center;
    row.justify_content = JustifyContent::FlexEnd;
    Entity r = spawn_box(row);
    Node a;
    a.width = px(50), a.height = px(20);
    Node b = a;
    b.width = px(30), b.height = px(40), b.margin.left = px(5);
    // Copied from a, not b, so it carries no margin into the row's sum.
    Node shifted = a;
    shifted.left = px(3), shifted.top = px(-2);  // relative offset after flow
    Entity ca = spawn_box(a), cb = spawn_box(b), cs = spawn_box(shifted);
    for (Entity c : {ca, cb, cs}) app.world.add_child(r, c);

    // A column without a size takes its children's extent; stretch widens auto widths.
    Node col = absolute(px(0), A, px(200), A);
    col.flex_direction = FlexDirection::Column;
    col.row_gap = px(10);
    Entity c = spawn_box(col);
    Node wide;
    wide.width = px(120), wide.height = px(30);
    Node stretchy;
    // Width stays auto: the column is 120 wide because of its other child, and this one fills that
    // less its margins, 120 - 4 - 6 = 110.
    stretchy.height = px(20), stretchy.margin.left = px(4), stretchy.margin.right = px(6);
    Entity cw = spawn_box(wide), cst = spawn_box(stretchy);
    app.world.add_child(c, cw);
    app.world.add_child(c, cst);
    app.update();

    // Row: 50 + 5 + 30 + 50 = 135 wide, pushed to the end of 400.
    EXPECT_EQ(computed(ca).position, Vec2(10 + 265, 10 + 40));
    EXPECT_EQ(computed(cb).position, Vec2(10 + 320, 10 + 30));
    EXPECT_EQ(computed(cs).position, Vec2(10 + 350 + 3, 10 + 40 - 2));
    EXPECT_EQ(computed(c).size, Vec2(120, 30 + 10 + 20));
    EXPECT_EQ(computed(cw).position, Vec2(0, 200));
    EXPECT_EQ(computed(cst).position, Vec2(4, 240));
    EXPECT_EQ(computed(cst).size, Vec2(110, 20));
}

TEST_F(LayoutTest, RootsDrawInSpawnOrderAndChildrenOverParents) {
    Entity first = spawn_box(absolute(px(0), A, px(0), A));
    Entity child = spawn_box(Node{});
    app.world.add_child(first, child);
    Entity gone = spawn_box(absolute(px(0), A, px(0), A));
    Entity second = spawn_box(absolute(px(0), A, px(0), A));
    // Lays out all roots once, so the despawned one has already had a place in the order.
    app.update();
    app.world.despawn(gone);
    // Likely to reuse the despawned entity's slot: its place in the order must not be reused.
    Entity third = spawn_box(absolute(px(0), A, px(0), A));
    app.update();

    // A child comes right after its parent and before the next root. Indices stay contiguous once
    // a root is gone: second closes the gap at 2.
    EXPECT_EQ(computed(first).stack_index, 0u);
    EXPECT_EQ(computed(child).stack_index, 1u);
    EXPECT_EQ(computed(second).stack_index, 2u);
    EXPECT_EQ(computed(third).stack_index, 3u);
}

TEST_F(LayoutTest, FollowsThePrimaryWindowSize) {
    Entity win = app.world.spawn();
    Window window;
    window.width = 800;
    window.height = 600;
    // This size replaces the 1280 × 720 used when no window exists. Percentages follow it per
    // axis: 10% of 800 is 80, 50% of 600 is 300.
    app.world.insert(win, window);
    app.world.insert(win, PrimaryWindow{});
    Node n = absolute(A, pct(10), A, pct(50));
    n.width = px(20), n.height = px(20);
    Entity e = spawn_box(n);
    app.update();
    EXPECT_EQ(computed(e).position, Vec2(800 - 80 - 20, 600 - 300 - 20));
}

}  // namespace
}  // namespace engine::test
