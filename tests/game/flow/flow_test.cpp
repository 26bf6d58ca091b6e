#include "game/flow/flow.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "game/hud/hud.hpp"
#include "tests/game/flow/play_fixture.hpp"

using namespace engine;
using game::test::free_cursor;
using game::test::locked;
using game::test::PlayApp;

namespace {

bool all_gone(World& w, const std::vector<Entity>& es) {
    for (Entity e : es)
        if (w.alive(e)) return false;
    return true;
}

struct ExpectedLine {
    std::string text;
    float size;
    Color color;
};

// Checks one screen's root and its column of texts against what the player must see.
void expect_screen(World& w, Entity root, Handle<Font> font, float alpha, float gap,
                   const std::vector<ExpectedLine>& lines, bool check_last_text = true) {
    const Node* n = w.get<Node>(root);
    ASSERT_NE(n, nullptr);
    Node want;
    want.position_type = PositionType::Absolute;
    want.left = Val::Px(0);
    want.top = Val::Px(0);
    want.width = Val::Percent(100);
    want.height = Val::Percent(100);
    want.flex_direction = FlexDirection::Column;
    want.align_items = AlignItems::Center;
    want.justify_content = JustifyContent::Center;
    want.row_gap = Val::Px(gap);
    EXPECT_EQ(n->position_type, want.position_type);
    EXPECT_EQ(n->left, want.left);
    EXPECT_EQ(n->right, want.right);
    EXPECT_EQ(n->top, want.top);
    EXPECT_EQ(n->bottom, want.bottom);
    EXPECT_EQ(n->width, want.width);
    EXPECT_EQ(n->height, want.height);
    EXPECT_EQ(n->margin.left, want.margin.left);
    EXPECT_EQ(n->margin.right, want.margin.right);
    EXPECT_EQ(n->margin.top, want.margin.top);
    EXPECT_EQ(n->margin.bottom, want.margin.bottom);
    EXPECT_EQ(n->flex_direction, want.flex_direction);
    EXPECT_EQ(n->align_items, want.align_items);
    EXPECT_EQ(n->justify_content, want.justify_content);
    EXPECT_EQ(n->row_gap, want.row_gap);
    ASSERT_NE(w.get<BackgroundColor>(root), nullptr);
    EXPECT_EQ(w.get<BackgroundColor>(root)->color, Color::srgb(0.05f, 0.04f, 0.03f, alpha));
    EXPECT_EQ(w.get<Text>(root), nullptr);

    const Children* ch = w.get<Children>(root);
    ASSERT_NE(ch, nullptr);
    ASSERT_EQ(ch->list.size(), lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(i);
        Entity c = ch->list[i];
        const Text* t = w.get<Text>(c);
        ASSERT_NE(t, nullptr);
        if (check_last_text || i + 1 < lines.size()) {
            EXPECT_EQ(t->text, lines[i].text);
        }
        EXPECT_EQ(t->size, lines[i].size);
        EXPECT_EQ(t->color, lines[i].color);
        EXPECT_EQ(t->font, font);
        // A bare text: no layout settings, background or marker of its own.
        EXPECT_EQ(w.get<Node>(c), nullptr);
        EXPECT_EQ(w.get<BackgroundColor>(c), nullptr);
        EXPECT_FALSE(w.has<game::StartOverlay>(c) || w.has<game::EndOverlay>(c));
        EXPECT_EQ(w.get<Children>(c), nullptr);
    }
}

template <class Marker>
std::vector<Entity> roots(World& w) {
    std::vector<Entity> out;
    for (auto [e] : Query<EntityId, With<Marker>>(w)) out.push_back(e);
    return out;
}

}  // namespace

TEST(FlowScreens, TextsSizesAndColours) {
    World w;
    Commands commands(w);
    const Handle<Font> font{77};
    const Color grey(Color::srgb(0.85f, 0.85f, 0.85f, 1.0f));

    game::spawn_end_overlay(commands, font, true);
    w.apply_commands();
    auto win = roots<game::EndOverlay>(w);
    ASSERT_EQ(win.size(), 1u);
    expect_screen(w, win[0], font, 0.85f, 12.0f,
                  {{"ПОБЕДА!", 80, Color::srgb(0.4f, 1.0f, 0.4f, 1.0f)},
                   {"Все враги уничтожены. R — играть снова", 24, grey}});

    // A second call adds a second screen beside the first.
    game::spawn_end_overlay(commands, font, false);
    w.apply_commands();
    auto both = roots<game::EndOverlay>(w);
    ASSERT_EQ(both.size(), 2u);
    Entity loss = both[0] == win[0] ? both[1] : both[0];
    expect_screen(w, loss, font, 0.85f, 12.0f,
                  {{"ПОРАЖЕНИЕ", 80, Color::srgb(1.0f, 0.3f, 0.25f, 1.0f)}, {"R — попробовать снова", 24, grey}});

    game::spawn_start_overlay(commands, font);
    w.apply_commands();
    auto start = roots<game::StartOverlay>(w);
    ASSERT_EQ(start.size(), 1u);
    EXPECT_FALSE(w.has<game::EndOverlay>(start[0]));
    expect_screen(w, start[0], font, 0.92f, 14.0f,
                  {{"КесТал", 84, Color::srgb(0.95f, 0.8f, 0.45f, 1.0f)},
                   {"Пустынная база. 10 врагов. Зачисти всё.", 26, Color::srgb(0.9f, 0.9f, 0.9f, 1.0f)},
                   {"WASD — идти • Shift — бег • Пробел — прыжок • 1-4 — оружие • ЛКМ — огонь", 20,
                    Color::srgb(0.75f, 0.75f, 0.75f, 1.0f)},
                   {"НАЖМИ ЛЕВУЮ КНОПКУ МЫШИ, ЧТОБЫ ИГРАТЬ", 30, Color::srgb(0.4f, 1.0f, 0.4f, 1.0f)},
                   {"(credit line: any wording)", 14, Color::srgb(0.5f, 0.5f, 0.5f, 1.0f)}},
                  /*check_last_text=*/false);

    // Every text of every screen, the credit line included, can be drawn in the game's font.
    std::ifstream in(std::string(KESTAL_ASSET_DIR) + "/" + game::FONT_PATH, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string error;
    auto dejavu = load_font(std::move(bytes), error);
    ASSERT_TRUE(dejavu) << error;
    size_t texts = 0;
    for (auto [t] : Query<Read<Text>>(w)) {
        EXPECT_FALSE(t.text.empty());
        EXPECT_TRUE(font_missing_glyphs(*dejavu, t.text).empty()) << t.text;
        ++texts;
    }
    EXPECT_EQ(texts, 9u);
}

// Start screen -> play: only the first left click counts; the screen stays for the rest of that
// frame and is gone, texts included, when the frame ends.
TEST(FlowStart, FirstLeftClickStartsPlay) {
    PlayApp g;
    size_t seen_in_frame = 0;
    g.app.add_systems(Stage::Update, system([&](Query<EntityId, With<game::StartOverlay>> q) {
                          seen_in_frame = q.count();
                      }));
    g.frame();
    auto start = g.marked<game::StartOverlay>();
    ASSERT_EQ(start.size(), 1u);
    auto screen = g.tree(start[0]);
    EXPECT_EQ(screen.size(), 6u);
    EXPECT_FALSE(g.state().started);
    EXPECT_TRUE(free_cursor(g.cursor()));

    // A right click and the R key change nothing.
    g.click(MouseButton::Right);
    g.press(KeyCode::R);
    g.frame();
    EXPECT_FALSE(g.state().started);
    EXPECT_EQ(g.marked<game::StartOverlay>(), start);
    EXPECT_TRUE(free_cursor(g.cursor()));

    g.click(MouseButton::Left);
    EXPECT_TRUE(g.state().started);
    EXPECT_TRUE(g.state().alive);
    EXPECT_FALSE(g.state().won);
    EXPECT_EQ(seen_in_frame, 1u) << "the screen must stand until the frame's end";
    EXPECT_TRUE(all_gone(g.app.world, screen));
    EXPECT_TRUE(locked(g.cursor()));

    // Later clicks do not bring anything back; the HUD texts stay.
    g.click(MouseButton::Right);
    EXPECT_TRUE(free_cursor(g.cursor()));
    g.click(MouseButton::Left);
    EXPECT_TRUE(g.marked<game::StartOverlay>().empty());
    EXPECT_TRUE(locked(g.cursor()));
    EXPECT_EQ(g.marked<game::HudHp>().size(), 1u);
}

// start_input locks the cursor by itself, not only through grab_cursor's handling of the click.
TEST(FlowStart, StartInputAloneLocksTheCursor) {
    App app;
    headless_plugins(app);
    app.insert_resource(game::GameState{});
    app.add_systems(Stage::Update, SYSTEM(game::start_input));
    Entity w = app.world.spawn();
    app.world.insert(w, Window{});
    app.world.insert(w, PrimaryWindow{});
    app.world.resource<MouseButtons>().press(MouseButton::Right);
    app.update();
    EXPECT_FALSE(app.world.resource<game::GameState>().started);
    EXPECT_TRUE(free_cursor(app.world.get<Window>(w)->cursor));
    app.world.resource<MouseButtons>().press(MouseButton::Left);
    app.update();
    EXPECT_TRUE(app.world.resource<game::GameState>().started);
    EXPECT_TRUE(locked(app.world.get<Window>(w)->cursor));
}

TEST(FlowCursor, LeftLocksRightFreesRightWinsATie) {
    PlayApp g;
    g.click(MouseButton::Left);  // starts play
    struct Case {
        std::initializer_list<MouseButton> buttons;
        bool locked;
    };
    for (const Case& c : {Case{{MouseButton::Right}, false}, Case{{MouseButton::Left}, true},
                          Case{{MouseButton::Left, MouseButton::Right}, false}, Case{{MouseButton::Middle}, false},
                          Case{{MouseButton::Left, MouseButton::Right}, false}}) {
        g.click(c.buttons);
        EXPECT_EQ(locked(g.cursor()), c.locked);
        EXPECT_EQ(free_cursor(g.cursor()), !c.locked);
    }
    // Holding a button is no new press: the cursor keeps what it was given.
    auto& mouse = g.app.world.resource<MouseButtons>();
    mouse.press(MouseButton::Left);
    g.frame();
    EXPECT_TRUE(locked(g.cursor()));
    g.app.world.get<Window>(g.window)->cursor = {};
    g.frame();
    EXPECT_TRUE(free_cursor(g.cursor()));
    mouse.release(MouseButton::Left);
}

// Without exactly one primary window the flow goes on and only the cursor is left alone.
TEST(FlowCursor, NoneOrTwoWindowsSkipOnlyTheCursor) {
    for (int windows : {0, 2}) {
        SCOPED_TRACE(windows);
        PlayApp g({}, windows > 0);
        Entity second = windows == 2 ? g.spawn_window() : Entity::null();
        g.frame();
        g.click(MouseButton::Left);
        EXPECT_TRUE(g.state().started);
        EXPECT_TRUE(g.marked<game::StartOverlay>().empty());
        g.state().alive = false;
        g.spawn_end_screen(false);
        g.press(KeyCode::R);
        EXPECT_TRUE(g.state().alive);
        EXPECT_TRUE(g.marked<game::EndOverlay>().empty());
        if (windows == 2) {
            EXPECT_TRUE(free_cursor(g.cursor()));
            EXPECT_TRUE(free_cursor(g.app.world.get<Window>(second)->cursor));
        }
    }
}

// Won or Lost -> Play with R: what goes, what comes back, what is reset.
TEST(FlowRestart, AfterWinOrLossStartsANewMatch) {
    for (bool won : {true, false}) {
        SCOPED_TRACE(won ? "after a win" : "after a loss");
        PlayApp g;
        g.frame();
        const size_t enemies_at_start = g.marked<game::Enemy>().size();
        const size_t items_at_start = g.marked<game::Item>().size();
        g.click(MouseButton::Left);

        // Stand-ins for what play leaves behind: a soldier with a body part, a taken pickup.
        World& w = g.app.world;
        Entity soldier = w.spawn(), limb = w.spawn(), item = w.spawn();
        game::Enemy dead;
        dead.hp = 0;
        dead.dead = true;
        w.insert(soldier, dead);
        w.add_child(soldier, limb);
        w.insert(item, game::Item{game::ItemKind::Ammo, true});
        auto spoil = [&] {
            game::GameState& s = g.state();
            s.hit_text = "ГОЛОВА 120";
            s.hit_timer = 0.5f;
            s.zone_text = "ТЕЛО -20";
            s.zone_timer = 0.4f;
            s.hp = won ? 35 : 0;
            s.ammo = 7;
            s.killed = won ? 10 : 4;
            s.total_enemies = 10;
            s.hurt_flash = 0.6f;
            w.resource<game::WeaponState>() = {2, 0.3f};
            w.resource<game::Player>() = {{12.0f, 2.5f, 30.0f}, 1.0f, 0.5f, -3.0f, false};
        };

        // R while playing does nothing.
        spoil();
        g.press(KeyCode::R);
        EXPECT_EQ(g.state().hp, won ? 35 : 0);
        EXPECT_EQ(w.resource<game::WeaponState>().current, 2u);
        EXPECT_TRUE(w.alive(soldier) && w.alive(item));

        // The outcome, then the cursor freed by a right click on the end screen.
        spoil();
        if (won)
            g.state().won = true;
        else
            g.state().alive = false;
        g.spawn_end_screen(won);
        g.click(MouseButton::Right);
        ASSERT_TRUE(free_cursor(g.cursor()));
        std::vector<Entity> old = g.tree(g.marked<game::EndOverlay>().at(0));
        ASSERT_EQ(old.size(), 3u);
        for (Entity e : g.marked<game::Enemy>()) old.push_back(e);
        for (Entity e : g.marked<game::Item>()) old.push_back(e);
        old.push_back(limb);
        const size_t entities_before = w.entity_count();

        g.press(KeyCode::R);
        const game::GameState& s = g.state();
        EXPECT_EQ(s.hit_text, "");
        EXPECT_EQ(s.zone_text, "");
        EXPECT_EQ(s.hit_timer, 0.0f);
        EXPECT_EQ(s.zone_timer, 0.0f);
        EXPECT_EQ(s.hp, 100);
        EXPECT_EQ(s.ammo, 120u);
        EXPECT_EQ(s.killed, 0u);
        EXPECT_EQ(s.total_enemies, 10u);
        EXPECT_EQ(s.hurt_flash, 0.0f);
        EXPECT_TRUE(s.alive);
        EXPECT_FALSE(s.won);
        EXPECT_TRUE(s.started);
        EXPECT_EQ(w.resource<game::WeaponState>().current, 0u);
        EXPECT_EQ(w.resource<game::WeaponState>().cooldown, 0.0f);
        const game::Player& p = w.resource<game::Player>();
        EXPECT_EQ(p.pos, Vec3(40.5f, 1.7f, 91.5f));
        EXPECT_EQ(p.yaw, 0.0f);
        EXPECT_EQ(p.pitch, 0.0f);
        EXPECT_EQ(p.vy, 0.0f);
        EXPECT_TRUE(p.on_ground);
        EXPECT_TRUE(locked(g.cursor()));

        // Everything old is gone; as many soldiers and pickups stand as at start-up, all new.
        EXPECT_TRUE(all_gone(w, old));
        EXPECT_TRUE(g.marked<game::EndOverlay>().empty());
        EXPECT_EQ(g.marked<game::Enemy>().size(), enemies_at_start);
        EXPECT_EQ(g.marked<game::Item>().size(), items_at_start);
        EXPECT_TRUE(g.marked<game::StartOverlay>().empty()) << "the start screen is not shown again";
        EXPECT_EQ(g.marked<game::HudHp>().size(), 1u);
        EXPECT_TRUE(w.has_resource<game::UiFont>() && w.has_resource<game::AreaState>());
        if (enemies_at_start + items_at_start == 0) {
            EXPECT_EQ(w.entity_count(), entities_before - old.size());
        }

        // Back in play: R does nothing again.
        g.state().hp = 50;
        g.press(KeyCode::R);
        EXPECT_EQ(g.state().hp, 50);
    }
}

// A loss after a forced win leaves two end screens; one R removes both. R before the first
// click restarts too, and the start screen then stays for the rest of the run.
TEST(FlowRestart, RemovesEveryEndScreen) {
    PlayApp g({"--win"});
    g.frame();
    ASSERT_EQ(g.marked<game::EndOverlay>().size(), 1u);
    ASSERT_EQ(g.marked<game::StartOverlay>().size(), 1u);
    g.state().alive = false;  // the forced win does not stop the enemies
    g.spawn_end_screen(false);
    std::vector<Entity> screens;
    for (Entity root : g.marked<game::EndOverlay>())
        for (Entity e : g.tree(root)) screens.push_back(e);
    ASSERT_EQ(screens.size(), 6u);

    g.press(KeyCode::R);
    EXPECT_TRUE(all_gone(g.app.world, screens));
    EXPECT_TRUE(g.state().started);
    EXPECT_FALSE(g.state().won);
    EXPECT_TRUE(locked(g.cursor()));

    auto start = g.marked<game::StartOverlay>();
    ASSERT_EQ(start.size(), 1u);
    for (int i = 0; i < 5; ++i) g.click(MouseButton::Left);
    EXPECT_EQ(g.marked<game::StartOverlay>(), start);
}

// Without the soldier scene no restart is possible, however often R is pressed.
TEST(FlowRestart, NeedsTheSoldierScene) {
    PlayApp g;
    g.frame();
    g.click(MouseButton::Left);
    g.state().alive = false;
    g.state().hp = 0;
    g.spawn_end_screen(false);
    g.click(MouseButton::Right);
    g.app.world.remove_resource<game::SoldierScene>();
    for (int i = 0; i < 3; ++i) g.press(KeyCode::R);
    EXPECT_FALSE(g.state().alive);
    EXPECT_EQ(g.state().hp, 0);
    EXPECT_EQ(g.marked<game::EndOverlay>().size(), 1u);
    EXPECT_TRUE(free_cursor(g.cursor()));
}
