// The scheduler: a system made from a plain function (its parameter list is its access set),
// run conditions, chains and unordered groups, the stages, and the Schedule that holds each
// stage's systems and runs them. Every stage runs its systems one after another, in
// registration order, on the main thread: a group's members are not ordered by anything but
// that, so a system may come to rely on an earlier one's writes of the same frame. Queued
// commands are applied between the members of a chain and at the end of the stage. The access
// sets say which systems could safely run together; they are checked for conflicts (the
// assembly tests read them) and are what a parallel executor would use. Main thread only.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/app/params.hpp"
#include "engine/ecs/ecs.hpp"

namespace engine {

// ---------------------------------------------------------------------------------------------
// Systems.
using Condition = std::function<bool()>;

struct System {
    std::string name;
    Access access;
    std::function<void(World&)> run;
    std::vector<Condition> conditions;

    // The system is skipped, as if it did not exist, on frames where any condition is false.
    System&& run_if(Condition c) && {
        conditions.push_back(std::move(c));
        return std::move(*this);
    }
    System& run_if(Condition c) & {
        conditions.push_back(std::move(c));
        return *this;
    }
};

namespace detail {

template <class T>
using param_t = std::conditional_t<std::is_same_v<T, World&>, World&, std::remove_cvref_t<T>>;

template <class F, class... Ps, size_t... I>
System build_system(F f, std::string name, std::index_sequence<I...>) {
    using States = std::tuple<typename SystemParam<param_t<Ps>>::State...>;
    System s;
    s.name = std::move(name);
    (SystemParam<param_t<Ps>>::access(s.access), ...);
    auto states = std::make_shared<States>();
    s.run = [f, states, n = s.name](World& w) mutable {
        f(SystemParam<param_t<Ps>>::fetch(w, std::get<I>(*states), n)...);
    };
    return s;
}

template <class F>
struct Callable : Callable<decltype(&F::operator())> {};
template <class R, class... Ps>
struct Callable<R (*)(Ps...)> {
    template <class F>
    static System make(F f, std::string name) {
        return build_system<F, Ps...>(f, std::move(name), std::index_sequence_for<Ps...>{});
    }
};
template <class R, class... Ps>
struct Callable<R(Ps...)> : Callable<R (*)(Ps...)> {};
template <class C, class R, class... Ps>
struct Callable<R (C::*)(Ps...) const> : Callable<R (*)(Ps...)> {};
template <class C, class R, class... Ps>
struct Callable<R (C::*)(Ps...)> : Callable<R (*)(Ps...)> {};

}  // namespace detail

// Makes a system from a plain function or a lambda; its parameter list is its access.
template <class F>
System system(F f, std::string name = "system") {
    if constexpr (std::is_function_v<std::remove_pointer_t<F>>) {
        return detail::Callable<std::remove_pointer_t<F>>::make(f, std::move(name));
    } else {
        return detail::Callable<F>::make(std::move(f), std::move(name));
    }
}
#define SYSTEM(fn) ::engine::system(fn, #fn)

// A set of systems registered together: unordered (a group) or one after another with the
// queued commands applied between members (a chain).
struct SystemSet {
    std::vector<System> systems;
    bool chained = false;
};
template <class... S>
SystemSet group(S... s) {
    return SystemSet{{System(std::move(s))...}, false};
}
template <class... S>
SystemSet chain(S... s) {
    return SystemSet{{System(std::move(s))...}, true};
}

enum class Stage : uint8_t { Startup, PreUpdate, Update, PostUpdate, Last };
inline constexpr size_t STAGE_COUNT = 5;

// The systems of every stage, in registration order.
class Schedule {
public:
    void add(Stage stage, System s);
    void add(Stage stage, SystemSet set);

    // Runs the stage's systems one after another in registration order, skipping those whose
    // conditions fail; applies the queued commands after each member of a chain and at the end.
    void run(Stage stage, World& world);

    // Pairs of systems of one stage that are not ordered against each other by a chain and whose
    // accesses conflict, as "a <-> b: Type".
    std::vector<std::string> conflicts(Stage stage) const;
    // The systems of a stage in execution order, by name.
    std::vector<std::string> system_names(Stage stage) const;
    // How many run conditions the named system of a stage carries (0 when it has none or is
    // not registered there).
    size_t condition_count(Stage stage, const std::string& name) const;

private:
    struct Node {
        std::vector<System> systems;
        bool chained = false;
    };
    static bool should_run(const System& s);

    std::array<std::vector<Node>, STAGE_COUNT> stages_;
};

}  // namespace engine
