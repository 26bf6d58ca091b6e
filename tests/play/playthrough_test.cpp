// Whole matches of the headless game played through the input alone: from the start screen's
// click to the end screen, with the soldiers fighting back, and a loss by standing still.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "game/flow/flow.hpp"
#include "game/hud/hud.hpp"
#include "tests/play/bot.hpp"

namespace {

using namespace engine;
using test_support::GameApp;

constexpr uint64_t SEED = 1234;
// Sixty-fps frames. A match won by the bots takes about 1,200 to 1,700 of them.
constexpr int MAX_FRAMES_TO_WIN = 6000;
constexpr int MAX_FRAMES_TO_LOSE = 3600;

// The game at its start screen with every data file loaded.
void open_game(GameApp& g) {
    g.frame();  // start-up requests the data files
    g.settle_loads();
}

// The player's first click on the start screen begins play.
void click_to_start(GameApp& g) {
    ASSERT_EQ(g.count<With<game::StartOverlay>>(), 1u);
    ASSERT_FALSE(g.res<game::GameState>().started);
    g.click();
    ASSERT_TRUE(g.res<game::GameState>().started);
    ASSERT_EQ(g.count<With<game::StartOverlay>>(), 0u);
}

template <class Marker>
std::string text_of(GameApp& g) {
    auto t = Query<Read<Text>, With<Marker>>(g.world()).get_single();
    return t ? std::get<0>(*t).text : std::string("<no single text>");
}

// The title line of each end screen on show.
std::vector<std::string> end_screen_titles(GameApp& g) {
    std::vector<std::string> out;
    for (auto [root] : Query<EntityId, With<game::EndOverlay>>(g.world())) {
        const Children* rows = g.world().get<Children>(root);
        const Text* title = rows && !rows->list.empty() ? g.world().get<Text>(rows->list.front()) : nullptr;
        out.push_back(title ? title->text : std::string("<no title>"));
    }
    return out;
}

size_t living(GameApp& g) {
    size_t n = 0;
    for (const play::Soldier& s : play::soldiers(g.world())) n += !s.dead;
    return n;
}

std::vector<Vec3> soldier_roots(GameApp& g) {
    std::vector<Vec3> out;
    for (const play::Soldier& s : play::soldiers(g.world())) out.push_back(s.root);
    return out;
}

// Plays frames with `bot` until the match ends or `limit` frames have passed, checking after
// every frame that no body has been pushed into a wall.
void play_match(GameApp& g, play::Bot& bot, int limit) {
    const game::MapGrid& grid = g.res<game::MapGrid>();
    int misplaced = 0;
    while (bot.frames < limit && g.res<game::GameState>().alive && !g.res<game::GameState>().won) {
        bot.step();
        const Vec3 me = g.res<game::Player>().pos;
        if (!game::box_fits(grid, me.x, me.z, game::BODY_HALF) && misplaced++ == 0)
            ADD_FAILURE() << "frame " << bot.frames << ": the player stands in a wall at " << me.x << ", " << me.z;
        for (const play::Soldier& s : play::soldiers(g.world()))
            if (!s.dead && !game::box_fits(grid, s.root.x, s.root.z, 0.35f) && misplaced++ == 0)
                ADD_FAILURE() << "frame " << bot.frames << ": a soldier stands in a wall at " << s.root.x << ", "
                              << s.root.z;
    }
    const game::GameState& s = g.res<game::GameState>();
    std::printf("match: %d frames, %d shots, %d hits, kills at frames", bot.frames, bot.shots, bot.hits);
    for (int f : bot.kill_frames) std::printf(" %d", f);
    std::printf("; health %d (lowest %d), ammunition %u, %d pickups\n", s.hp, bot.lowest_hp, s.ammo, bot.pickups_taken);
}

// A match from the start screen's click to the win screen, and what it must end with.
play::Bot win_from_start_screen(GameApp& g, const play::Style& style) {
    open_game(g);
    click_to_start(g);
    play::Bot bot(g, style);
    play_match(g, bot, MAX_FRAMES_TO_WIN);
    const game::GameState& s = g.res<game::GameState>();
    EXPECT_TRUE(s.won);
    EXPECT_TRUE(s.alive);
    EXPECT_GT(s.hp, 0);
    EXPECT_EQ(s.killed, 10u);
    EXPECT_EQ(bot.kill_frames.size(), 10u);
    EXPECT_LT(bot.frames, MAX_FRAMES_TO_WIN);
    EXPECT_EQ(living(g), 0u);
    g.frame();  // the HUD writes what the last shot did
    EXPECT_EQ(text_of<game::HudEnemies>(g), "ВРАГИ 0/10");
    EXPECT_EQ(text_of<game::HudHp>(g), "ЗДОРОВЬЕ " + std::to_string(s.hp));
    EXPECT_EQ(end_screen_titles(g), std::vector<std::string>{"ПОБЕДА!"});
    return bot;
}

// With the revolver, taking each soldier's head from beyond the distance the soldiers fire
// from: every shot the bot judged clear must hit, and each one kills.
TEST(PlayThrough, RevolverBotClearsTheBaseFromTheStartScreen) {
    GameApp g({}, SEED);
    const play::Bot bot = win_from_start_screen(g, play::MARKSMAN);
    EXPECT_EQ(bot.hits, bot.shots);
    EXPECT_EQ(bot.shots, 10);
}

// With the AK at close quarters: the bot lets the soldiers into their own firing distance, they
// hit back, and it still wins.
TEST(PlayThrough, AkBotWinsAtCloseQuartersUnderFire) {
    GameApp g({}, SEED);
    const play::Bot bot = win_from_start_screen(g, play::BRAWLER);
    EXPECT_LT(bot.lowest_hp, 100);  // the soldiers' fire landed
}

// A player who stands in the open within a soldier's sight and does nothing is shot dead; after
// that nothing moves any more and the loss screen stays.
TEST(PlayThrough, StandingStillInSightLoses) {
    GameApp g({}, SEED);
    open_game(g);
    // The starting situation, the one write of game state in the test: in the open five units
    // from the soldier posted at (42.5, 33.5), with the back to him (the click that starts play
    // also fires the pistol, and that shot must not reach him).
    g.res<game::Player>().pos = Vec3(42.5f, game::EYE_HEIGHT, 28.5f);
    ASSERT_TRUE(game::line_of_sight(g.res<game::MapGrid>(), {42.5f, 28.5f}, {42.5f, 33.5f}));
    click_to_start(g);

    int frames = 0;
    while (frames < MAX_FRAMES_TO_LOSE && g.res<game::GameState>().alive) {
        g.frame();
        ++frames;
    }
    const game::GameState& s = g.res<game::GameState>();
    std::printf("lost after %d frames\n", frames);
    EXPECT_FALSE(s.alive);
    EXPECT_EQ(s.hp, 0);  // held at 0 by the killing hit
    EXPECT_FALSE(s.won);
    EXPECT_EQ(end_screen_titles(g), std::vector<std::string>{"ПОРАЖЕНИЕ"});
    g.frame();
    EXPECT_EQ(text_of<game::HudHp>(g), "ЗДОРОВЬЕ 0");

    // Dead: the soldiers stand, and the keys and mouse move nothing.
    const std::vector<Vec3> before = soldier_roots(g);
    const game::Player body = g.res<game::Player>();
    g.press(KeyCode::W);
    for (int i = 0; i < 60; ++i) {
        g.move_mouse(Vec2(50.0f, 0.0f));
        g.frame();
    }
    g.release(KeyCode::W);
    EXPECT_EQ(soldier_roots(g), before);
    EXPECT_EQ(g.res<game::Player>().pos, body.pos);
    EXPECT_EQ(g.res<game::Player>().yaw, body.yaw);
    EXPECT_EQ(g.res<game::GameState>().hp, 0);
    EXPECT_EQ(end_screen_titles(g).size(), 1u);
}

}  // namespace
