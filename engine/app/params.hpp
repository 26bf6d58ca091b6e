// The parameters a system may take and what each declares: resources (required or optional,
// read or write), Local state, events, Commands, the world itself, and Query with its terms.
// A system's parameter list is its access set; the scheduler (engine/app/schedule.hpp) reads it.
// Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/ecs/ecs.hpp"

namespace engine {

// ---------------------------------------------------------------------------------------------
// Access sets.
struct Access {
    struct Item {
        TypeKey key;
        bool resource;
        bool write;
        std::string name;
    };
    std::vector<Item> items;
    bool exclusive = false;  // takes World& directly: conflicts with everything

    template <class T>
    void add(bool resource, bool write) {
        items.push_back({type_key<T>(), resource, write, type_name<T>()});
    }
    // Names what makes the two conflict (one writes what the other reads or writes), or nothing.
    std::optional<std::string> conflict_with(const Access& other) const;
};

// ---------------------------------------------------------------------------------------------
// Resource parameters.
template <class T>
class Res {
public:
    explicit Res(const T* p) : p_(p) {}
    const T& operator*() const { return *p_; }
    const T* operator->() const { return p_; }
    const T& get() const { return *p_; }

private:
    const T* p_;
};

template <class T>
class ResMut {
public:
    explicit ResMut(T* p) : p_(p) {}
    T& operator*() const { return *p_; }
    T* operator->() const { return p_; }
    T& get() const { return *p_; }

private:
    T* p_;
};

template <class T>
class OptRes {
public:
    explicit OptRes(const T* p) : p_(p) {}
    explicit operator bool() const { return p_ != nullptr; }
    const T& operator*() const { return *p_; }
    const T* operator->() const { return p_; }
    const T* get() const { return p_; }

private:
    const T* p_;
};

template <class T>
class OptResMut {
public:
    explicit OptResMut(T* p) : p_(p) {}
    explicit operator bool() const { return p_ != nullptr; }
    T& operator*() const { return *p_; }
    T* operator->() const { return p_; }
    T* get() const { return p_; }

private:
    T* p_;
};

// State kept for one system alone, default-constructed at registration.
template <class T>
class Local {
public:
    explicit Local(T* p) : p_(p) {}
    T& operator*() const { return *p_; }
    T* operator->() const { return p_; }

private:
    T* p_;
};

template <class T>
class EventWriter {
public:
    explicit EventWriter(Events<T>* e) : events_(e) {}
    void send(T event) { events_->send(std::move(event)); }

private:
    Events<T>* events_;
};

// Reads every event sent since this system last read, each exactly once.
template <class T>
class EventReader {
public:
    EventReader(const Events<T>* e, uint64_t* cursor) : events_(e), cursor_(cursor) {}
    template <class F>
    void each(F&& f) {
        for (const auto* buf : {&events_->previous(), &events_->current()})
            for (const auto& s : *buf)
                if (s.id >= *cursor_) f(s.event);
        *cursor_ = events_->total_sent();
    }
    std::vector<T> read() {
        std::vector<T> out;
        each([&](const T& e) { out.push_back(e); });
        return out;
    }
    bool empty() const {
        return events_->total_sent() <= *cursor_;
    }

private:
    const Events<T>* events_;
    uint64_t* cursor_;
};

// ---------------------------------------------------------------------------------------------
// Query terms.
template <class C>
struct Read {};
template <class C>
struct Write {};
template <class C>
struct Opt {};  // Opt<C>: const C* (null when absent); Opt<Write<C>>: C*
template <class C>
struct With {};
template <class C>
struct Without {};
struct EntityId {};

namespace detail {

template <class T>
struct Term;

template <class C>
struct Term<Read<C>> {
    using Component = C;
    using Storage = engine::Storage<C>*;
    static constexpr bool required = true, fetches = true, excluded = false;
    static void access(Access& a) { a.add<C>(false, false); }
    static Storage storage(World& w) { return w.storage<C>(); }
    static std::tuple<const C&> fetch(Storage s, Entity e) { return {*s->get(e)}; }
};
template <class C>
struct Term<Write<C>> {
    using Component = C;
    using Storage = engine::Storage<C>*;
    static constexpr bool required = true, fetches = true, excluded = false;
    static void access(Access& a) { a.add<C>(false, true); }
    static Storage storage(World& w) { return w.storage<C>(); }
    static std::tuple<C&> fetch(Storage s, Entity e) { return {*s->get(e)}; }
};
template <class C>
struct Term<Opt<C>> {
    using Component = C;
    using Storage = engine::Storage<C>*;
    static constexpr bool required = false, fetches = true, excluded = false;
    static void access(Access& a) { a.add<C>(false, false); }
    static Storage storage(World& w) { return w.storage<C>(); }
    static std::tuple<const C*> fetch(Storage s, Entity e) { return {s ? s->get(e) : nullptr}; }
};
template <class C>
struct Term<Opt<Write<C>>> {
    using Component = C;
    using Storage = engine::Storage<C>*;
    static constexpr bool required = false, fetches = true, excluded = false;
    static void access(Access& a) { a.add<C>(false, true); }
    static Storage storage(World& w) { return w.storage<C>(); }
    static std::tuple<C*> fetch(Storage s, Entity e) { return {s ? s->get(e) : nullptr}; }
};
template <class C>
struct Term<With<C>> {
    using Component = C;
    using Storage = engine::Storage<C>*;
    static constexpr bool required = true, fetches = false, excluded = false;
    static void access(Access&) {}
    static Storage storage(World& w) { return w.storage<C>(); }
    static std::tuple<> fetch(Storage, Entity) { return {}; }
};
template <class C>
struct Term<Without<C>> {
    using Component = C;
    using Storage = engine::Storage<C>*;
    static constexpr bool required = false, fetches = false, excluded = true;
    static void access(Access&) {}
    static Storage storage(World& w) { return w.storage<C>(); }
    static std::tuple<> fetch(Storage, Entity) { return {}; }
};
template <>
struct Term<EntityId> {
    using Storage = std::nullptr_t;
    static constexpr bool required = false, fetches = true, excluded = false;
    static void access(Access&) {}
    static Storage storage(World&) { return nullptr; }
    static std::tuple<Entity> fetch(Storage, Entity e) { return {e}; }
};

}  // namespace detail

// A view of the entities that have every Read/Write/With component and no Without component.
// Items are tuples: `for (auto [tf, e] : q)`. Valid for the duration of one system run.
template <class... Terms>
class Query {
    using Storages = std::tuple<typename detail::Term<Terms>::Storage...>;

public:
    using Item = decltype(std::tuple_cat(
        detail::Term<Terms>::fetch(typename detail::Term<Terms>::Storage{}, Entity{})...));

    explicit Query(World& w) : world_(&w), storages_(detail::Term<Terms>::storage(w)...) {
        pick_driver();
    }

    bool contains(Entity e) const { return matches(e); }

    std::optional<Item> get(Entity e) const {
        if (!matches(e)) return std::nullopt;
        return fetch(e);
    }

    class Iterator {
    public:
        Iterator(const Query* q, size_t i) : q_(q), i_(i) { skip(); }
        Item operator*() const { return q_->fetch(q_->entity_at(i_)); }
        Iterator& operator++() {
            ++i_;
            skip();
            return *this;
        }
        bool operator!=(const Iterator& o) const { return i_ != o.i_; }
        bool operator==(const Iterator& o) const { return i_ == o.i_; }

    private:
        void skip() {
            while (i_ < q_->extent() && !q_->matches(q_->entity_at(i_))) ++i_;
        }
        const Query* q_;
        size_t i_;
    };

    Iterator begin() const { return Iterator(this, 0); }
    Iterator end() const { return Iterator(this, extent()); }

    size_t count() const {
        size_t n = 0;
        for (auto it = begin(); it != end(); ++it) ++n;
        return n;
    }
    bool is_empty() const { return !(begin() != end()); }

    // Exactly one match, or the program stops: for lookups the design says cannot fail.
    Item single() const {
        auto it = begin();
        if (!(it != end())) fatal("query for exactly one entity found none");
        Item item = *it;
        if (++it != end()) fatal("query for exactly one entity found several");
        return item;
    }
    // Exactly one match, or nothing (none or several).
    std::optional<Item> get_single() const {
        auto it = begin();
        if (!(it != end())) return std::nullopt;
        std::optional<Item> item(*it);
        if (++it != end()) return std::nullopt;
        return item;
    }

private:
    static constexpr bool any_required = (detail::Term<Terms>::required || ...);

    void pick_driver() {
        if constexpr (any_required) {
            driver_size_ = SIZE_MAX;
            empty_ = false;
            std::apply(
                [&](auto... s) {
                    size_t idx = 0;
                    ((consider<Terms>(s, idx++)), ...);
                },
                storages_);
        }
    }
    template <class T, class S>
    void consider(S s, size_t) {
        if constexpr (detail::Term<T>::required) {
            if (!s) {
                empty_ = true;
                driver_size_ = 0;
                driver_ = nullptr;
            } else if (!empty_ && s->size() < driver_size_) {
                driver_size_ = s->size();
                driver_ = s;
            }
        }
    }

    size_t extent() const {
        if constexpr (any_required) {
            return empty_ ? 0 : driver_size_;
        } else {
            return all_extent();
        }
    }
    Entity entity_at(size_t i) const {
        if constexpr (any_required) {
            return driver_->entities()[i];
        } else {
            return all_entity_at(i);
        }
    }
    // Without a required component the query walks every entity slot.
    size_t all_extent() const;
    Entity all_entity_at(size_t i) const;

    bool matches(Entity e) const {
        if (!world_->alive(e)) return false;
        bool ok = true;
        std::apply([&](auto... s) { ((ok = ok && term_ok<Terms>(s, e)), ...); }, storages_);
        return ok;
    }
    template <class T, class S>
    static bool term_ok(S s, Entity e) {
        if constexpr (detail::Term<T>::required) {
            return s && s->contains(e);
        } else if constexpr (detail::Term<T>::excluded) {
            return !s || !s->contains(e);
        } else {
            return true;
        }
    }
    Item fetch(Entity e) const {
        return std::apply([&](auto... s) { return std::tuple_cat(fetch_term<Terms>(s, e)...); },
                          storages_);
    }
    template <class T, class S>
    static auto fetch_term(S s, Entity e) {
        return detail::Term<T>::fetch(s, e);
    }

    World* world_;
    Storages storages_;
    const StorageBase* driver_ = nullptr;
    size_t driver_size_ = 0;
    bool empty_ = false;
};

// ---------------------------------------------------------------------------------------------
// System parameters: how each kind declares its access and is fetched for one run.
template <class P>
struct SystemParam;

template <class T>
struct SystemParam<Res<T>> {
    struct State {};
    static void access(Access& a) { a.add<T>(true, false); }
    static Res<T> fetch(World& w, State&, const std::string& sys) {
        const T* r = w.resource_ptr<T>();
        if (!r) fatal("system %s needs resource %s, which does not exist", sys.c_str(), type_name<T>().c_str());
        return Res<T>(r);
    }
};
template <class T>
struct SystemParam<ResMut<T>> {
    struct State {};
    static void access(Access& a) { a.add<T>(true, true); }
    static ResMut<T> fetch(World& w, State&, const std::string& sys) {
        T* r = w.resource_ptr<T>();
        if (!r) fatal("system %s needs resource %s, which does not exist", sys.c_str(), type_name<T>().c_str());
        return ResMut<T>(r);
    }
};
template <class T>
struct SystemParam<OptRes<T>> {
    struct State {};
    static void access(Access& a) { a.add<T>(true, false); }
    static OptRes<T> fetch(World& w, State&, const std::string&) { return OptRes<T>(w.resource_ptr<T>()); }
};
template <class T>
struct SystemParam<OptResMut<T>> {
    struct State {};
    static void access(Access& a) { a.add<T>(true, true); }
    static OptResMut<T> fetch(World& w, State&, const std::string&) {
        return OptResMut<T>(w.resource_ptr<T>());
    }
};
template <class T>
struct SystemParam<Local<T>> {
    using State = T;
    static void access(Access&) {}
    static Local<T> fetch(World&, State& s, const std::string&) { return Local<T>(&s); }
};
template <>
struct SystemParam<Commands> {
    struct State {};
    static void access(Access&) {}
    static Commands fetch(World& w, State&, const std::string&) { return Commands(w); }
};
template <class... Terms>
struct SystemParam<Query<Terms...>> {
    struct State {};
    static void access(Access& a) { (detail::Term<Terms>::access(a), ...); }
    static Query<Terms...> fetch(World& w, State&, const std::string&) { return Query<Terms...>(w); }
};
template <class T>
struct SystemParam<EventWriter<T>> {
    struct State {};
    static void access(Access& a) { a.add<Events<T>>(true, true); }
    static EventWriter<T> fetch(World& w, State&, const std::string& sys) {
        auto* e = w.resource_ptr<Events<T>>();
        if (!e) fatal("system %s writes events %s that were never added", sys.c_str(), type_name<T>().c_str());
        return EventWriter<T>(e);
    }
};
template <class T>
struct SystemParam<EventReader<T>> {
    using State = uint64_t;
    static void access(Access& a) { a.add<Events<T>>(true, false); }
    static EventReader<T> fetch(World& w, State& cursor, const std::string& sys) {
        auto* e = w.resource_ptr<Events<T>>();
        if (!e) fatal("system %s reads events %s that were never added", sys.c_str(), type_name<T>().c_str());
        return EventReader<T>(e, &cursor);
    }
};
template <>
struct SystemParam<World&> {
    struct State {};
    static void access(Access& a) { a.exclusive = true; }
    static World& fetch(World& w, State&, const std::string&) { return w; }
};

template <class... Terms>
size_t Query<Terms...>::all_extent() const {
    return world_->entity_slots();
}
template <class... Terms>
Entity Query<Terms...>::all_entity_at(size_t i) const {
    return world_->entity_at_slot(uint32_t(i));
}

}  // namespace engine
