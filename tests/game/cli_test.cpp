/*
 * Checks how game::parse_command_line turns an argument list into a ShotCfg. A table pairs each
 * list with the whole configuration expected from it, written as the defaults plus a few edits,
 * and a field-by-field comparison reports mismatches under a label spelling out the arguments. A
 * separate test covers the first element of the list, which the parser has to skip.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "game/cli.hpp"

using game::PlanePos;
using game::ShotCfg;

namespace {

struct Row {
    std::vector<std::string> args;  // after the program's own path
    ShotCfg want;
};

// The edit must take its ShotCfg by reference, as a by-value parameter would lose the changes.
// Fields it leaves alone keep their defaults, so a row also checks that its option disturbs
// nothing else.
ShotCfg with(auto edit) {
    ShotCfg c;
    edit(c);
    return c;
}

void expect_same(const ShotCfg& got, const ShotCfg& want, const std::string& label) {
    EXPECT_EQ(got.path, want.path) << label;
    EXPECT_EQ(got.gun, want.gun) << label;
    EXPECT_EQ(got.pos.has_value(), want.pos.has_value()) << label;
    // EXPECT_EQ does not stop the function, so a one-sided pos still gets here and must not be
    // dereferenced.
    if (got.pos && want.pos) {
        EXPECT_EQ(*got.pos, *want.pos) << label;
    }
    // NaN never equals itself, so the "NaN" row would fail under plain ==. Other values,
    // infinities included, must match exactly.
    auto same_float = [](float a, float b) { return (std::isnan(a) && std::isnan(b)) || a == b; };
    EXPECT_TRUE(same_float(got.yaw, want.yaw)) << label << ": yaw " << got.yaw;
    EXPECT_TRUE(same_float(got.pitch, want.pitch)) << label << ": pitch " << got.pitch;
    EXPECT_EQ(got.frames, want.frames) << label;
    // Compared with constants instead of want: no argument may touch the running state,
    // frame_count and shot_taken.
    EXPECT_EQ(got.frame_count, 0u) << label;
    EXPECT_FALSE(got.shot_taken) << label;
    EXPECT_EQ(got.topdown, want.topdown) << label;
    EXPECT_EQ(got.autofire, want.autofire) << label;
    EXPECT_EQ(got.win, want.win) << label;
}

}  // namespace

TEST(CommandLine, EveryOptionAndItsBadValues) {
    const float inf = std::numeric_limits<float>::infinity();
    // A bad or absent value gives the default, even after a good one: "--shot a.png --shot" ends
    // with no edit to path. Integers too large are rejected, not wrapped.
    const std::vector<Row> rows = {
        {{}, ShotCfg{}},
        {{"--shot", "out.png"}, with([](ShotCfg& c) { c.path = "out.png"; })},
        {{"--shot", ""}, with([](ShotCfg& c) { c.path = ""; })},
        {{"--shot"}, ShotCfg{}},
        {{"--shot", "a.png", "--shot"}, ShotCfg{}},
        {{"--shot", "--win"}, with([](ShotCfg& c) { c.path = "--win"; })},
        {{"--frames", "+5"}, with([](ShotCfg& c) { c.frames = 5; })},
        {{"--frames", "007"}, with([](ShotCfg& c) { c.frames = 7; })},
        {{"--frames", "-5"}, ShotCfg{}},
        {{"--frames", "-0"}, ShotCfg{}},
        {{"--frames", "5.0"}, ShotCfg{}},
        {{"--frames", "+"}, ShotCfg{}},
        {{"--frames", " 5"}, ShotCfg{}},
        {{"--frames", ""}, ShotCfg{}},
        {{"--frames"}, ShotCfg{}},
        {{"--frames", "4294967295"}, with([](ShotCfg& c) { c.frames = 4294967295u; })},
        {{"--frames", "4294967296"}, ShotCfg{}},
        {{"--frames", "10", "--frames", "20"}, with([](ShotCfg& c) { c.frames = 20; })},
        {{"--gun", "-1"}, ShotCfg{}},
        {{"--gun", "+2"}, with([](ShotCfg& c) { c.gun = 2; })},
        {{"--gun", "7"}, with([](ShotCfg& c) { c.gun = 7; })},
        {{"--gun", "18446744073709551615"}, with([](ShotCfg& c) { c.gun = 18446744073709551615ull; })},
        {{"--gun", "18446744073709551616"}, ShotCfg{}},
        {{"--pos"}, with([](ShotCfg& c) { c.pos = PlanePos{40.5f, 91.5f}; })},
        {{"--pos", "10"}, with([](ShotCfg& c) { c.pos = PlanePos{10.0f, 91.5f}; })},
        {{"--pos", "word", "5"}, with([](ShotCfg& c) { c.pos = PlanePos{40.5f, 5.0f}; })},
        {{"--pos", "--win", "--topdown"}, with([](ShotCfg& c) { c.pos = PlanePos{40.5f, 91.5f}; })},
        {{"--pos", "1e1", "-.5", "--win"}, with([](ShotCfg& c) {
             // "--pos" takes up to two following words whatever they look like, each bad one
             // falling back to its own default coordinate. Here 1e1 and -.5 are used up, so
             // "--win" counts as an option; directly after "--pos" it would be swallowed.
             c.pos = PlanePos{10.0f, -0.5f};
             c.win = true;
         })},
        {{"--yaw", "1e2"}, with([](ShotCfg& c) { c.yaw = 100.0f; })},
        {{"--yaw", "inf"}, with([inf](ShotCfg& c) { c.yaw = inf; })},
        {{"--yaw", "-Infinity"}, with([inf](ShotCfg& c) { c.yaw = -inf; })},
        {{"--yaw", "1e39"}, with([inf](ShotCfg& c) { c.yaw = inf; })},
        {{"--yaw", "NaN"}, with([](ShotCfg& c) { c.yaw = std::numeric_limits<float>::quiet_NaN(); })},
        {{"--yaw", "90deg"}, ShotCfg{}},
        {{"--yaw", "0x10"}, ShotCfg{}},
        {{"--yaw", "."}, ShotCfg{}},
        {{"--yaw", "-"}, ShotCfg{}},
        {{"--yaw", "5."}, with([](ShotCfg& c) { c.yaw = 5.0f; })},
        {{"--yaw", "1e"}, ShotCfg{}},
        {{"--yaw", " 1"}, ShotCfg{}},
        {{"--pitch", "0.1"}, with([](ShotCfg& c) { c.pitch = 0.1f; })},
        {{"--pitch"}, ShotCfg{}},
        {{"--topdown", "--autofire", "--win", "--win"}, with([](ShotCfg& c) {
             c.topdown = c.autofire = c.win = true;
         })},
        {{"--SHOT", "x.png", "--frames=5", "-frames", "5", "-w", "stray"}, ShotCfg{}},
    };
    for (const Row& row : rows) {
        // Fills the skipped first place; without it each row would lose its first argument.
        std::vector<std::string> args{"kestal"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        std::string label;
        // Brackets keep empty and space-led arguments visible: "--shot" with an empty value reads
        // [--shot][].
        for (const auto& a : row.args) label += "[" + a + "]";
        expect_same(game::parse_command_line(args), row.want, label);
    }
}

TEST(CommandLine, TheProgramPathIsNeverExamined) {
    ShotCfg c = game::parse_command_line({"--win"});
    EXPECT_FALSE(c.win);
}
