// The entity-component store: generational entities, one sparse set per component type,
// one value per resource type, the deferred command queue, parent/child links and events.
// Main thread only: systems reach the world through their parameters (engine/app), and
// structural changes made through Commands are applied between systems, never during one.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/assert.hpp"
#include "engine/core/type_name.hpp"

namespace engine {

// ---------------------------------------------------------------------------------------------
// Entity: an index with a generation, so a stale id never reaches a reused slot.
struct Entity {
    uint32_t index = UINT32_MAX;
    uint32_t generation = 0;

    static constexpr Entity null() { return {}; }
    constexpr bool is_null() const { return index == UINT32_MAX; }
    constexpr uint64_t bits() const { return (uint64_t(generation) << 32) | index; }
    friend constexpr bool operator==(Entity, Entity) = default;
    friend constexpr auto operator<=>(Entity a, Entity b) { return a.bits() <=> b.bits(); }
};

using TypeKey = uint32_t;
namespace detail {
TypeKey next_type_key();
}
// A small dense number per component or resource type, stable for the life of the process.
template <class T>
TypeKey type_key() {
    static const TypeKey key = detail::next_type_key();
    return key;
}

// ---------------------------------------------------------------------------------------------
// Built-in components.
struct Name {
    std::string value;
};
struct Parent {
    Entity entity;
};
struct Children {
    std::vector<Entity> list;  // in the order they were attached
};

// ---------------------------------------------------------------------------------------------
// Component storage: a sparse set. Iteration is over the dense arrays; removal swaps the last
// element in, so iteration order is insertion order until something is removed.
class StorageBase {
public:
    virtual ~StorageBase() = default;
    virtual void remove(Entity e) = 0;
    virtual bool contains(Entity e) const = 0;
    virtual size_t size() const = 0;
    virtual const Entity* entities() const = 0;
};

template <class C>
class Storage final : public StorageBase {
public:
    C* get(Entity e) {
        if (e.index >= sparse_.size()) return nullptr;
        uint32_t slot = sparse_[e.index];
        if (slot == 0 || ents_[slot - 1] != e) return nullptr;
        return &data_[slot - 1];
    }
    const C* get(Entity e) const { return const_cast<Storage*>(this)->get(e); }

    C& insert(Entity e, C value) {
        if (C* existing = get(e)) {
            *existing = std::move(value);
            return *existing;
        }
        if (e.index >= sparse_.size()) sparse_.resize(size_t(e.index) + 1, 0);
        ents_.push_back(e);
        data_.push_back(std::move(value));
        sparse_[e.index] = uint32_t(ents_.size());
        return data_.back();
    }

    void remove(Entity e) override {
        if (!get(e)) return;
        uint32_t slot = sparse_[e.index] - 1;
        uint32_t last = uint32_t(ents_.size()) - 1;
        if (slot != last) {
            ents_[slot] = ents_[last];
            data_[slot] = std::move(data_[last]);
            sparse_[ents_[slot].index] = slot + 1;
        }
        ents_.pop_back();
        data_.pop_back();
        sparse_[e.index] = 0;
    }

    bool contains(Entity e) const override { return get(e) != nullptr; }
    size_t size() const override { return ents_.size(); }
    const Entity* entities() const override { return ents_.data(); }
    C* values() { return data_.data(); }

private:
    std::vector<uint32_t> sparse_;  // entity index -> dense slot + 1 (0: absent)
    std::vector<Entity> ents_;
    std::vector<C> data_;
};

class World;
using Command = std::function<void(World&)>;

// ---------------------------------------------------------------------------------------------
// Events: double-buffered, so an event stays readable for the frame it was sent in and the next.
template <class T>
class Events {
public:
    struct Stored {
        uint64_t id;
        T event;
    };
    void send(T event) { current_.push_back({next_id_++, std::move(event)}); }
    // Called once per frame by the app: the oldest buffer is dropped.
    void update() {
        previous_.swap(current_);
        current_.clear();
    }
    uint64_t total_sent() const { return next_id_; }
    const std::vector<Stored>& previous() const { return previous_; }
    const std::vector<Stored>& current() const { return current_; }

private:
    std::vector<Stored> previous_, current_;
    uint64_t next_id_ = 0;
};

// ---------------------------------------------------------------------------------------------
class World {
public:
    World();
    ~World();
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    // Entities ---------------------------------------------------------------------------------
    Entity spawn();
    // An id that is valid at once; the entity counts as alive once spawn_reserved() ran
    // (Commands use this so that spawn can hand out the id before the queue is applied).
    Entity reserve();
    void spawn_reserved(Entity e);
    bool alive(Entity e) const;
    // Removes the entity and its components. Its children stay, as roots.
    void despawn(Entity e);
    // Removes the entity and all its descendants.
    void despawn_recursive(Entity e);
    size_t entity_count() const { return alive_count_; }
    // Slot-wise walk over every entity index; a free slot gives the null entity.
    size_t entity_slots() const { return generations_.size(); }
    Entity entity_at_slot(uint32_t i) const {
        return i < generations_.size() && alive_[i] ? Entity{i, generations_[i]} : Entity::null();
    }
    // Every alive entity, in index order.
    template <class F>
    void each_entity(F&& f) const {
        for (uint32_t i = 0; i < generations_.size(); ++i)
            if (alive_[i]) f(Entity{i, generations_[i]});
    }

    // Components -------------------------------------------------------------------------------
    template <class C>
    C& insert(Entity e, C value) {
        ENGINE_ASSERT(alive(e), "insert on an entity that does not exist");
        return storage_or_create<C>().insert(e, std::move(value));
    }
    template <class C>
    void remove(Entity e) {
        if (auto* s = storage<C>()) s->remove(e);
    }
    template <class C>
    C* get(Entity e) {
        auto* s = storage<C>();
        return s ? s->get(e) : nullptr;
    }
    template <class C>
    const C* get(Entity e) const {
        return const_cast<World*>(this)->get<C>(e);
    }
    template <class C>
    bool has(Entity e) const {
        return get<C>(e) != nullptr;
    }
    template <class C>
    Storage<C>* storage() {
        TypeKey k = type_key<C>();
        return k < storages_.size() ? static_cast<Storage<C>*>(storages_[k].get()) : nullptr;
    }
    template <class C>
    Storage<C>& storage_or_create() {
        TypeKey k = type_key<C>();
        if (k >= storages_.size()) storages_.resize(size_t(k) + 1);
        if (!storages_[k]) storages_[k] = std::make_unique<Storage<C>>();
        return *static_cast<Storage<C>*>(storages_[k].get());
    }

    // Hierarchy --------------------------------------------------------------------------------
    // Appends child to parent's Children (detaching it from an earlier parent first).
    void add_child(Entity parent, Entity child);
    void remove_parent(Entity child);

    // Resources --------------------------------------------------------------------------------
    template <class R>
    R& insert_resource(R value) {
        TypeKey k = type_key<R>();
        if (k >= resources_.size()) resources_.resize(size_t(k) + 1);
        auto holder = std::make_unique<ResourceHolder<R>>(std::move(value));
        R& ref = holder->value;
        if (!resources_[k]) resource_order_.push_back(k);
        resources_[k] = std::move(holder);
        return ref;
    }
    template <class R>
    R* resource_ptr() {
        TypeKey k = type_key<R>();
        if (k >= resources_.size() || !resources_[k]) return nullptr;
        return &static_cast<ResourceHolder<R>*>(resources_[k].get())->value;
    }
    template <class R>
    const R* resource_ptr() const {
        return const_cast<World*>(this)->resource_ptr<R>();
    }
    template <class R>
    R& resource() {
        R* r = resource_ptr<R>();
        if (!r) fatal("resource %s does not exist", type_name<R>().c_str());
        return *r;
    }
    template <class R>
    bool has_resource() const {
        return resource_ptr<R>() != nullptr;
    }
    template <class R>
    void remove_resource() {
        TypeKey k = type_key<R>();
        if (k < resources_.size()) resources_[k].reset();
    }

    // Deferred commands ------------------------------------------------------------------------
    void queue(Command c) { queue_.push_back(std::move(c)); }
    // Runs every queued command, including those queued while applying.
    void apply_commands();
    bool has_pending_commands() const { return !queue_.empty(); }

private:
    struct ResourceBase {
        virtual ~ResourceBase() = default;
    };
    template <class R>
    struct ResourceHolder final : ResourceBase {
        explicit ResourceHolder(R v) : value(std::move(v)) {}
        R value;
    };

    std::vector<uint32_t> generations_;
    std::vector<uint8_t> alive_;
    std::vector<uint32_t> free_;
    size_t alive_count_ = 0;
    std::vector<std::unique_ptr<StorageBase>> storages_;
    std::vector<std::unique_ptr<ResourceBase>> resources_;
    std::vector<TypeKey> resource_order_;  // first insertion order; torn down in reverse
    std::vector<Command> queue_;
};

// ---------------------------------------------------------------------------------------------
// Commands: the deferred edits a system may make. Nothing here changes the world until the
// app applies the queue (end of a schedule run, or between the members of a chain).
class Commands;

class EntityCommands {
public:
    EntityCommands(Commands& c, Entity e) : commands_(&c), entity_(e) {}
    Entity id() const { return entity_; }
    operator Entity() const { return entity_; }

    template <class... Cs>
    EntityCommands& insert(Cs... components);
    template <class C>
    EntityCommands& remove();
    EntityCommands& despawn();
    EntityCommands& despawn_recursive();
    EntityCommands& add_child(Entity child);
    // Spawns children in the order the builder spawns them.
    template <class F>
    EntityCommands& with_children(F&& build);

private:
    Commands* commands_;
    Entity entity_;
};

class Commands {
public:
    explicit Commands(World& w) : world_(&w) {}

    // The id is usable at once; the entity and its components exist once the queue is applied.
    template <class... Cs>
    EntityCommands spawn(Cs... components) {
        Entity e = world_->reserve();
        queue([e, ... cs = std::move(components)](World& w) mutable {
            w.spawn_reserved(e);
            (w.insert(e, std::move(cs)), ...);
        });
        return EntityCommands(*this, e);
    }
    EntityCommands entity(Entity e) { return EntityCommands(*this, e); }
    template <class R>
    void insert_resource(R value) {
        queue([v = std::move(value)](World& w) mutable { w.insert_resource(std::move(v)); });
    }
    template <class R>
    void remove_resource() {
        queue([](World& w) { w.remove_resource<R>(); });
    }
    void queue(Command c) { world_->queue(std::move(c)); }
    World& world() { return *world_; }

private:
    World* world_;
};

class ChildBuilder {
public:
    ChildBuilder(Commands& c, Entity parent) : commands_(&c), parent_(parent) {}
    template <class... Cs>
    EntityCommands spawn(Cs... components) {
        EntityCommands child = commands_->spawn(std::move(components)...);
        commands_->entity(parent_).add_child(child.id());
        return child;
    }
    Entity parent() const { return parent_; }
    Commands& commands() { return *commands_; }

private:
    Commands* commands_;
    Entity parent_;
};

template <class... Cs>
EntityCommands& EntityCommands::insert(Cs... components) {
    commands_->queue([e = entity_, ... cs = std::move(components)](World& w) mutable {
        if (w.alive(e)) (w.insert(e, std::move(cs)), ...);
    });
    return *this;
}
template <class C>
EntityCommands& EntityCommands::remove() {
    commands_->queue([e = entity_](World& w) { w.remove<C>(e); });
    return *this;
}
template <class F>
EntityCommands& EntityCommands::with_children(F&& build) {
    ChildBuilder builder(*commands_, entity_);
    build(builder);
    return *this;
}

}  // namespace engine
