/*
 * Drives the program frame by frame: registration fills the schedule and hook lists, and update()
 * runs them against the shared world. run() repeats update() until an AppExit is sent, or hands
 * the loop to an installed runner, then runs the exit hooks and returns the status. Startup
 * systems must be added before the first update(), which runs that stage once.
 */
#include "engine/app/app.hpp"

#include <algorithm>

#include "engine/app/startup_tuning.hpp"

namespace engine {

App::App() {
    tune_heap_thresholds();
    add_event<AppExit>();
    world.insert_resource(AppExitStatus{});
}

App::~App() { finish(); }

App& App::add_systems(Stage stage, System s) {
    schedule_.add(stage, std::move(s));
    return *this;
}

App& App::add_systems(Stage stage, SystemSet set) {
    schedule_.add(stage, std::move(set));
    return *this;
}

App& App::add_plugin(Plugin p) {
    if (has_plugin(p)) return *this;
    // Recorded before the call, so a plugin that adds itself again through its dependencies does
    // not recurse.
    plugins_.push_back(p);
    p(*this);
    return *this;
}

bool App::has_plugin(Plugin p) const {
    return std::find(plugins_.begin(), plugins_.end(), p) != plugins_.end();
}

void App::run_stage(Stage stage) { schedule_.run(stage, world); }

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
    // Must precede reading the code, which exit hooks may change.
    finish();
    return world.resource<AppExitStatus>().code;
}

void App::finish() {
    if (finished_) return;
    // Set before the hooks, so the destructor's call after run() does nothing.
    finished_ = true;
    for (auto& hook : exit_hooks_) hook(world);
}

}  // namespace engine
