/*
 * Tests the entity world through direct calls, through queued commands and through its event
 * buffers. World changes take effect at once, while Commands hands out ids immediately and alters
 * the world only in apply_commands(), so the tests look at entities on both sides of that call.
 * Parent and Children describe one link from its two ends, and the hierarchy tests check that both
 * stay in step through adding, moving and despawning.
 */
#include <gtest/gtest.h>

#include "engine/app/app.hpp"
#include "engine/ecs/ecs.hpp"

using namespace engine;

namespace {
struct Hp {
    int value = 0;
};
// Carries no data, so only has<Tag>() can show that it was stored.
struct Tag {};
}  // namespace

TEST(World, StaleIdsNeverReachAReusedSlot) {
    World w;
    Entity a = w.spawn();
    w.insert(a, Hp{5});
    w.despawn(a);
    Entity b = w.spawn();
    // The slot is reused, so the index alone cannot tell the two ids apart; comparing whole ids
    // must.
    EXPECT_EQ(a.index, b.index);
    EXPECT_NE(a, b);
    EXPECT_FALSE(w.alive(a));
    EXPECT_EQ(w.get<Hp>(a), nullptr);
    // The new owner of the slot must not inherit the Hp{5} of the old one.
    EXPECT_EQ(w.get<Hp>(b), nullptr);
    w.insert(b, Hp{7});
    EXPECT_EQ(w.get<Hp>(b)->value, 7);
}

TEST(World, RemovalKeepsOtherComponentsReachable) {
    World w;
    std::vector<Entity> es;
    for (int i = 0; i < 5; ++i) {
        es.push_back(w.spawn());
        w.insert(es.back(), Hp{i});
    }
    // Takes one component out by remove, which leaves the entity, and one by despawn. The three
    // survivors must still find their own values, wherever the storage has moved them.
    w.remove<Hp>(es[1]);
    w.despawn(es[3]);
    EXPECT_EQ(w.get<Hp>(es[0])->value, 0);
    EXPECT_EQ(w.get<Hp>(es[2])->value, 2);
    EXPECT_EQ(w.get<Hp>(es[4])->value, 4);
    EXPECT_EQ(w.storage<Hp>()->size(), 3u);
}

TEST(Commands, SpawnReturnsUsableIdBeforeTheQueueIsApplied) {
    World w;
    Commands c(w);
    Entity e = c.spawn(Hp{3}, Tag{}).id();
    EXPECT_FALSE(w.alive(e));
    // Queued against an id that is not alive yet; it works because the spawn stands earlier in the
    // queue.
    c.entity(e).insert(Name{"later"});
    w.apply_commands();
    ASSERT_TRUE(w.alive(e));
    EXPECT_EQ(w.get<Hp>(e)->value, 3);
    EXPECT_TRUE(w.has<Tag>(e));
    EXPECT_EQ(w.get<Name>(e)->value, "later");
}

TEST(Commands, ChildrenKeepTheirOrderAndDespawnTakesDescendants) {
    World w;
    Commands c(w);
    Entity root = c.spawn(Name{"root"});
    Entity a, b, grandchild;
    c.entity(root).with_children([&](ChildBuilder& kids) {
        a = kids.spawn(Name{"a"});
        b = kids.spawn(Name{"b"});
    });
    Entity z = c.spawn(Name{"z"});
    c.entity(root).add_child(z);
    grandchild = c.spawn(Name{"g"});
    c.entity(b).add_child(grandchild);
    w.apply_commands();

    const Children* ch = w.get<Children>(root);
    ASSERT_NE(ch, nullptr);
    EXPECT_EQ(ch->list, (std::vector<Entity>{a, b, z}));
    EXPECT_EQ(w.get<Parent>(grandchild)->entity, b);

    // Re-parenting moves the child to the end of its new parent's list only.
    w.add_child(a, z);
    EXPECT_EQ(w.get<Children>(root)->list, (std::vector<Entity>{a, b}));

    // A bystander outside the tree: of six entities the recursive despawn must take five and leave
    // this one.
    Entity other = w.spawn();
    c.entity(root).despawn_recursive();
    w.apply_commands();
    for (Entity e : {root, a, b, z, grandchild}) EXPECT_FALSE(w.alive(e));
    EXPECT_TRUE(w.alive(other));
    EXPECT_EQ(w.entity_count(), 1u);
}

TEST(Commands, PlainDespawnDetachesFromParentAndOrphansChildren) {
    World w;
    Entity p = w.spawn(), mid = w.spawn(), leaf = w.spawn();
    w.add_child(p, mid);
    w.add_child(mid, leaf);
    w.despawn(mid);
    // Reads through the pointer without a null check, so p is expected to keep its Children
    // component with an empty list.
    EXPECT_TRUE(w.get<Children>(p)->list.empty());
    EXPECT_TRUE(w.alive(leaf));
    EXPECT_FALSE(w.has<Parent>(leaf));
}

TEST(Events, EachReaderSeesEveryEventOnceForTwoFrames) {
    Events<int> ev;
    // The read position lives outside the reader, one per reader, so reading through a does not
    // use up events for b.
    uint64_t cur_a = 0, cur_b = 0;
    EventReader<int> a(&ev, &cur_a);
    ev.send(1);
    ev.send(2);
    EXPECT_EQ(a.read(), (std::vector<int>{1, 2}));
    EXPECT_TRUE(a.read().empty());
    ev.update();  // next frame: still readable by a reader that has not looked
    ev.send(3);
    EventReader<int> b(&ev, &cur_b);
    // The first look of b comes one update late and still gets all three events, while a has
    // already read 1 and 2.
    EXPECT_EQ(b.read(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(a.read(), (std::vector<int>{3}));
    ev.update();
    ev.update();  // two frames on: gone
    uint64_t cur_c = 0;
    EventReader<int> c(&ev, &cur_c);
    EXPECT_TRUE(c.read().empty());
}

// A chain far deeper than any call stack could follow one level per call (a hostile scene file
// can describe one): the walk is iterative, and the chain's top is detached from its parent.
TEST(World, DespawnRecursiveTakesAChainOfAnyDepth) {
    constexpr int DEPTH = 200000;
    World w;
    Entity keeper = w.spawn(), top = w.spawn();
    w.add_child(keeper, top);
    Entity up = top;
    // Starts at 1 because top is already the first link: DEPTH - 1 spawns here plus top and keeper
    // give DEPTH + 1 entities.
    for (int i = 1; i < DEPTH; ++i) {
        Entity e = w.spawn();
        w.insert(e, Hp{i});
        w.add_child(up, e);
        up = e;
    }
    ASSERT_EQ(w.entity_count(), size_t(DEPTH) + 1);
    w.despawn_recursive(top);
    EXPECT_EQ(w.entity_count(), 1u);
    EXPECT_FALSE(w.alive(up));
    EXPECT_TRUE(w.get<Children>(keeper)->list.empty());
    EXPECT_EQ(w.storage<Hp>()->size(), 0u);
}
