#include "engine/app/schedule.hpp"

namespace engine {

std::optional<std::string> Access::conflict_with(const Access& other) const {
    if (exclusive || other.exclusive) return std::string("exclusive world access");
    for (const Item& a : items)
        for (const Item& b : other.items)
            if (a.key == b.key && a.resource == b.resource && (a.write || b.write)) return a.name;
    return std::nullopt;
}

void Schedule::add(Stage stage, System s) { stages_[size_t(stage)].push_back(Node{{std::move(s)}, false}); }

void Schedule::add(Stage stage, SystemSet set) {
    stages_[size_t(stage)].push_back(Node{std::move(set.systems), set.chained});
}

bool Schedule::should_run(const System& s) {
    for (const Condition& c : s.conditions)
        if (!c()) return false;
    return true;
}

void Schedule::run(Stage stage, World& world) {
    for (Node& node : stages_[size_t(stage)]) {
        for (System& s : node.systems) {
            if (!should_run(s)) continue;
            s.run(world);
            if (node.chained) world.apply_commands();
        }
    }
    world.apply_commands();
}

std::vector<std::string> Schedule::conflicts(Stage stage) const {
    struct Entry {
        const System* sys;
        size_t node;
        bool chained;
    };
    std::vector<Entry> all;
    const auto& nodes = stages_[size_t(stage)];
    for (size_t n = 0; n < nodes.size(); ++n)
        for (const System& s : nodes[n].systems) all.push_back({&s, n, nodes[n].chained});
    std::vector<std::string> out;
    for (size_t i = 0; i < all.size(); ++i)
        for (size_t j = i + 1; j < all.size(); ++j) {
            // Members of one chain are ordered against each other.
            if (all[i].node == all[j].node && all[i].chained) continue;
            if (auto what = all[i].sys->access.conflict_with(all[j].sys->access))
                out.push_back(all[i].sys->name + " <-> " + all[j].sys->name + ": " + *what);
        }
    return out;
}

std::vector<std::string> Schedule::system_names(Stage stage) const {
    std::vector<std::string> out;
    for (const Node& n : stages_[size_t(stage)])
        for (const System& s : n.systems) out.push_back(s.name);
    return out;
}

size_t Schedule::condition_count(Stage stage, const std::string& name) const {
    for (const Node& n : stages_[size_t(stage)])
        for (const System& s : n.systems)
            if (s.name == name) return s.conditions.size();
    return 0;
}

}  // namespace engine
