// Automatic fire in a capture run of the real program: placed with a soldier in sight, the game
// shoots him every 0.4 s and its lines on standard output follow the fixed damage by zone from
// the soldier's full health down to the kill. Each run is stopped as soon as the kill is seen.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/kestal_run.hpp"
#include "tests/support/kestal_stream.hpp"

using namespace test_support;

namespace {

const std::map<std::string, int> DAMAGE{{"HEAD", 60}, {"body", 24}, {"legs", 12}};

// Follows the AUTOFIRE lines: each hit continues the health of a soldier already hit (his last
// health minus the damage) or starts a new one from full health, 100 or 150 for the heavy; a
// hit that leaves a soldier at 0 or below is followed by the kill line, and no other line is.
struct AutofireLog {
    struct Target {
        int start = 0;
        std::vector<int> hp;
        std::vector<std::string> zones;
        bool killed = false;
    };
    std::vector<Target> targets;
    std::vector<std::string> faults;
    int misses = 0, blocked = 0;
    int awaiting_kill = -1;  // the target whose last hit must be followed by the kill line

    void line(const std::string& text) {
        if (text.rfind("AUTOFIRE", 0) != 0) return;  // other systems' lines
        std::istringstream in(text);
        std::string word, zone, dmg_word, arrow, hp_word;
        int dmg = 0, hp = 0;
        in >> word >> word;
        if (text == "AUTOFIRE KILL") {
            if (awaiting_kill < 0) faults.push_back("a kill line after no lethal hit");
            else targets[size_t(awaiting_kill)].killed = true;
            awaiting_kill = -1;
            return;
        }
        if (awaiting_kill >= 0) faults.push_back("no kill line after the lethal hit, but: " + text);
        awaiting_kill = -1;
        if (text == "AUTOFIRE miss (no cylinder)") {
            ++misses;
            return;
        }
        if (text == "AUTOFIRE blocked by wall") {
            ++blocked;
            return;
        }
        if (word != "hit" || !(in >> zone >> dmg_word >> dmg >> arrow >> hp_word >> hp) || dmg_word != "dmg" ||
            arrow != "->" || hp_word != "hp" || !(in >> word).fail()) {
            faults.push_back("not an autofire line: " + text);
            return;
        }
        auto it = DAMAGE.find(zone);
        if (it == DAMAGE.end() || it->second != dmg) {
            faults.push_back("damage off the zone table: " + text);
            return;
        }
        int t = -1;
        for (size_t i = 0; i < targets.size() && t < 0; ++i)
            if (!targets[i].killed && targets[i].hp.back() - dmg == hp) t = int(i);
        if (t < 0 && (hp == 100 - dmg || hp == 150 - dmg)) {
            targets.push_back({hp + dmg, {hp + dmg}, {}, false});
            t = int(targets.size() - 1);
        }
        if (t < 0) {
            faults.push_back("health that follows no soldier's: " + text);
            return;
        }
        targets[size_t(t)].hp.push_back(hp);
        targets[size_t(t)].zones.push_back(zone);
        if (hp <= 0) awaiting_kill = t;
    }

    const Target* killed_from(int start) const {
        for (const Target& t : targets)
            if (t.start == start && t.killed) return &t;
        return nullptr;
    }
};

}  // namespace

TEST(Autofire, ShotsFollowTheDamageTableDownToTheKill) {
    // From eye height 1.7, aiming 1.0 above the root of a soldier some metres off, the shot meets
    // his cylinder between 0.75 and 1.45 above the root, the body: 24 a shot.
    struct Case {
        const char* tag;
        std::vector<std::string> pos;
        int start;
        std::vector<int> hp;
    } cases[] = {
        // Six metres north of the soldier on post (42.5, 33.5).
        {"autofire_soldier", {"42.5", "39.5"}, 100, {100, 76, 52, 28, 4, -20}},
        // Six metres south of the heavy on post (55.5, 12.5).
        {"autofire_heavy", {"55.5", "18.5"}, 150, {150, 126, 102, 78, 54, 30, 6, -18}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        AutofireLog log;
        // The picture is never due: the run is stopped once the soldier is down.
        std::vector<std::string> args{"--shot", out_path(std::string(c.tag) + ".png"), "--frames", "100000",
                                      "--autofire", "--pos", c.pos[0], c.pos[1]};
        StreamRun run = stream_kestal(
            args, c.tag,
            [&](const std::string& line) {
                log.line(line);
                return log.killed_from(c.start) != nullptr || !log.faults.empty();
            },
            300.0);  // a sanitizer build on a busy machine takes a minute to its first frame
        ASSERT_TRUE(run.spawned);
        std::printf("%s: %zu lines in %.1f s, %zu soldiers hit, %d misses, %d blocked\n", c.tag, run.lines.size(),
                    run.seconds, log.targets.size(), log.misses, log.blocked);
        for (const std::string& f : log.faults) ADD_FAILURE() << f;
        ASSERT_TRUE(run.done) << "no kill of a soldier from " << c.start << " within the time limit";
        const AutofireLog::Target* target = log.killed_from(c.start);
        ASSERT_NE(target, nullptr);
        EXPECT_EQ(target->hp, c.hp);
        for (const std::string& z : target->zones) EXPECT_EQ(z, "body");
    }
}
