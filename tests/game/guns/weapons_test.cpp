/*
 * Pins the weapon rules at their edges: hit height to zone, fire rate to cooldown, and
 * whole-number damage scaled by zone.
 */
#include "game/guns/weapons.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace game {
namespace {

TEST(Weapons, ZonesSplitAtTheirBoundaries) {
    struct Case {
        float h;
        Zone zone;
    };
    // The next float above each threshold must land in the higher zone, while exactly 1.45 and
    // 0.75 stay in the lower one.
    const float above_head = std::nextafter(1.45f, 2.0f), above_legs = std::nextafter(0.75f, 2.0f);
    for (Case c : {Case{1.8f, Zone::Head}, Case{above_head, Zone::Head}, Case{1.45f, Zone::Body},
                   Case{above_legs, Zone::Body}, Case{0.75f, Zone::Legs}, Case{0.0f, Zone::Legs}}) {
        EXPECT_EQ(hit_zone(c.h), c.zone) << "h " << c.h;
    }
}

TEST(Weapons, CooldownsFollowFromTheRates) {
    const float expected[4] = {0.333f, 0.714f, 0.167f, 0.111f};
    // Expected values follow table order; a fifth weapon needs its own entry, or this loop reads
    // past the array.
    for (size_t g = 0; g < WEAPONS.size(); ++g) EXPECT_NEAR(1.0f / WEAPONS[g].rate, expected[g], 0.0005f);
}

TEST(Weapons, ZoneDamageTruncatesAndSaturates) {
    EXPECT_EQ(zone_damage(25, Zone::Legs), 12);  // 12.5 truncated
    // -12.5 goes toward zero; rounding down would give -13.
    EXPECT_EQ(zone_damage(-25, Zone::Legs), -12);
    // A result beyond the int32 range must stop at the limit instead of wrapping to the other
    // sign.
    EXPECT_EQ(zone_damage(std::numeric_limits<int32_t>::max(), Zone::Head), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(zone_damage(std::numeric_limits<int32_t>::min(), Zone::Head), std::numeric_limits<int32_t>::min());
}

}  // namespace
}  // namespace game
