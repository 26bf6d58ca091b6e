#include <algorithm>
#include <atomic>

#include "engine/ecs/ecs.hpp"

namespace engine {

TypeKey detail::next_type_key() {
    static std::atomic<TypeKey> next{0};
    return next++;
}

World::World() = default;
// Resources go in the reverse of the order they were first inserted, so that what was built on
// an earlier resource (GL objects on the window's context) is released before it.
World::~World() {
    for (auto it = resource_order_.rbegin(); it != resource_order_.rend(); ++it) resources_[*it].reset();
    storages_.clear();
}

Entity World::reserve() {
    uint32_t index;
    if (!free_.empty()) {
        index = free_.back();
        free_.pop_back();
    } else {
        index = uint32_t(generations_.size());
        generations_.push_back(0);
        alive_.push_back(0);
    }
    return Entity{index, generations_[index]};
}

void World::spawn_reserved(Entity e) {
    ENGINE_ASSERT(e.index < generations_.size() && generations_[e.index] == e.generation,
                  "spawn of a reserved id that was released");
    if (!alive_[e.index]) {
        alive_[e.index] = 1;
        ++alive_count_;
    }
}

Entity World::spawn() {
    Entity e = reserve();
    spawn_reserved(e);
    return e;
}

bool World::alive(Entity e) const {
    return e.index < generations_.size() && alive_[e.index] && generations_[e.index] == e.generation;
}

void World::despawn(Entity e) {
    if (!alive(e)) return;
    remove_parent(e);
    if (Children* ch = get<Children>(e)) {
        for (Entity c : ch->list) remove<Parent>(c);
    }
    for (auto& s : storages_)
        if (s) s->remove(e);
    alive_[e.index] = 0;
    --alive_count_;
    ++generations_[e.index];
    free_.push_back(e.index);
}

void World::despawn_recursive(Entity e) {
    if (!alive(e)) return;
    // The whole subtree is gathered first with an explicit stack (a chain of any depth takes no
    // call stack), then despawned top down: each despawn detaches its children before they go,
    // so no child is ever searched for in its parent's list.
    std::vector<Entity> doomed, open{e};
    while (!open.empty()) {
        Entity x = open.back();
        open.pop_back();
        doomed.push_back(x);
        if (const Children* ch = get<Children>(x))
            for (auto it = ch->list.rbegin(); it != ch->list.rend(); ++it)
                if (alive(*it)) open.push_back(*it);
    }
    for (Entity x : doomed) despawn(x);
}

void World::add_child(Entity parent, Entity child) {
    if (!alive(parent) || !alive(child) || parent == child) return;
    remove_parent(child);
    insert(child, Parent{parent});
    Children* ch = get<Children>(parent);
    if (!ch) ch = &insert(parent, Children{});
    ch->list.push_back(child);
}

void World::remove_parent(Entity child) {
    Parent* p = get<Parent>(child);
    if (!p) return;
    if (Children* ch = get<Children>(p->entity)) {
        auto& l = ch->list;
        l.erase(std::remove(l.begin(), l.end(), child), l.end());
    }
    remove<Parent>(child);
}

void World::apply_commands() {
    std::vector<Command> batch;
    while (!queue_.empty()) {
        batch.swap(queue_);
        for (Command& c : batch) c(*this);
        batch.clear();
    }
}

EntityCommands& EntityCommands::despawn() {
    commands_->queue([e = entity_](World& w) { w.despawn(e); });
    return *this;
}
EntityCommands& EntityCommands::despawn_recursive() {
    commands_->queue([e = entity_](World& w) { w.despawn_recursive(e); });
    return *this;
}
EntityCommands& EntityCommands::add_child(Entity child) {
    commands_->queue([p = entity_, child](World& w) { w.add_child(p, child); });
    return *this;
}

}  // namespace engine
