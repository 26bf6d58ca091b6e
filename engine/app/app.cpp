#include "engine/app/app.hpp"

#include <algorithm>

#include "engine/app/startup_tuning.hpp"

namespace engine {

std::optional<std::string> Access::conflict_with(const Access& other) const {
    if (exclusive || other.exclusive) return std::string("exclusive world access");
    for (const Item& a : items)
        for (const Item& b : other.items)
            if (a.key == b.key && a.resource == b.resource && (a.write || b.write)) return a.name;
    return std::nullopt;
}

App::App() {
    tune_heap_thresholds();
    add_event<AppExit>();
    world.insert_resource(AppExitStatus{});
}

App::~App() { finish(); }

App& App::add_systems(Stage stage, System s) {
    stages_[size_t(stage)].push_back(Node{{std::move(s)}, false});
    return *this;
}

App& App::add_systems(Stage stage, SystemSet set) {
    stages_[size_t(stage)].push_back(Node{std::move(set.systems), set.chained});
    return *this;
}

App& App::add_plugin(Plugin p) {
    if (has_plugin(p)) return *this;
    plugins_.push_back(p);
    p(*this);
    return *this;
}

bool App::has_plugin(Plugin p) const {
    return std::find(plugins_.begin(), plugins_.end(), p) != plugins_.end();
}

bool App::should_run(const System& s) {
    for (const Condition& c : s.conditions)
        if (!c()) return false;
    return true;
}

void App::run_stage(Stage stage) {
    for (Node& node : stages_[size_t(stage)]) {
        for (System& s : node.systems) {
            if (!should_run(s)) continue;
            s.run(world);
            if (node.chained) world.apply_commands();
        }
    }
    world.apply_commands();
}

void App::update() {
    if (!started_) {
        started_ = true;
        run_stage(Stage::Startup);
    }
    for (auto& up : event_updaters_) up(world);
    run_stage(Stage::PreUpdate);
    run_stage(Stage::Update);
    run_stage(Stage::PostUpdate);
    run_stage(Stage::Last);
    for (auto& hook : frame_end_hooks_) hook(world);
    ++frame_;
    // The first exit request of the run sets the status the process ends with.
    if (!exit_recorded_) {
        const auto& exits = world.resource<Events<AppExit>>().current();
        if (!exits.empty()) {
            exit_recorded_ = true;
            world.resource<AppExitStatus>().code = exits.front().event.code;
        }
    }
}

bool App::exit_requested() const {
    const auto* ev = world.resource_ptr<Events<AppExit>>();
    return ev && ev->total_sent() > 0;
}

int App::run() {
    if (runner_) {
        runner_(*this);
    } else {
        while (!exit_requested()) update();
    }
    finish();
    return world.resource<AppExitStatus>().code;
}

void App::finish() {
    if (finished_) return;
    finished_ = true;
    for (auto& hook : exit_hooks_) hook(world);
}

std::vector<std::string> App::conflicts(Stage stage) const {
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

std::vector<std::string> App::system_names(Stage stage) const {
    std::vector<std::string> out;
    for (const Node& n : stages_[size_t(stage)])
        for (const System& s : n.systems) out.push_back(s.name);
    return out;
}

size_t App::condition_count(Stage stage, const std::string& name) const {
    for (const Node& n : stages_[size_t(stage)])
        for (const System& s : n.systems)
            if (s.name == name) return s.conditions.size();
    return 0;
}

}  // namespace engine
