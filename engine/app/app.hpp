// The application: the world, its schedule of systems, plugins, the frame loop and its
// hooks, and AppExit. The scheduler itself (systems, run conditions, chains and groups, the
// stages) is engine/app/schedule.hpp, the parameters a system may take engine/app/params.hpp.
// Main thread only. Every stage runs its systems one after another in registration order; the
// access sets say which systems could safely run together and are checked for conflicts.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/app/params.hpp"
#include "engine/app/schedule.hpp"
#include "engine/ecs/ecs.hpp"

namespace engine {

struct AppExit {
    int code = 0;
};

// Resource: the status the process ends with. The first AppExit's code, unless an exit hook
// finds that the run failed at its end (a screenshot that could not be written).
struct AppExitStatus {
    int code = 0;
};

class App;
using Plugin = void (*)(App&);

class App {
public:
    App();
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    World world;

    template <class R>
    App& insert_resource(R value) {
        world.insert_resource(std::move(value));
        return *this;
    }
    // Adds the Events<T> resource and its per-frame buffer swap.
    template <class T>
    App& add_event() {
        if (!world.has_resource<Events<T>>()) {
            world.insert_resource(Events<T>{});
            event_updaters_.push_back([](World& w) { w.resource<Events<T>>().update(); });
        }
        return *this;
    }
    App& add_systems(Stage stage, System s);
    App& add_systems(Stage stage, SystemSet set);
    App& add_plugin(Plugin p);
    bool has_plugin(Plugin p) const;

    // One frame: Startup on the first call, then PreUpdate, Update, PostUpdate and Last, then the
    // frame-end hooks.
    void update();
    // Runs a single stage (applying its commands at the end).
    void run_stage(Stage stage);
    // True once an AppExit event has been sent.
    bool exit_requested() const;
    uint64_t frame() const { return frame_; }

    // The main loop. The default runner calls update() until AppExit; the window module
    // installs one that also pumps events and presents frames.
    void set_runner(std::function<void(App&)> runner) { runner_ = std::move(runner); }
    // Returns the exit status (AppExitStatus after the exit hooks ran).
    int run();
    // Work to finish after the loop ends (pending screenshots, threads to join).
    void add_exit_hook(std::function<void(World&)> hook) { exit_hooks_.push_back(std::move(hook)); }
    // Work done at the very end of every frame, after the Last stage and its commands, in the
    // order added (the release of unused assets, then the caches built from them). A hook acts
    // on the world directly; it queues no commands.
    void add_frame_end_hook(std::function<void(World&)> hook) { frame_end_hooks_.push_back(std::move(hook)); }
    void finish();

    // What the schedule holds, as Schedule reports it.
    std::vector<std::string> conflicts(Stage stage) const { return schedule_.conflicts(stage); }
    std::vector<std::string> system_names(Stage stage) const { return schedule_.system_names(stage); }
    size_t condition_count(Stage stage, const std::string& name) const {
        return schedule_.condition_count(stage, name);
    }

private:
    bool exit_recorded_ = false;
    Schedule schedule_;
    std::vector<std::function<void(World&)>> event_updaters_;
    std::vector<Plugin> plugins_;
    std::vector<std::function<void(World&)>> exit_hooks_;
    std::vector<std::function<void(World&)>> frame_end_hooks_;
    std::function<void(App&)> runner_;
    bool started_ = false;
    bool finished_ = false;
    uint64_t frame_ = 0;
};

}  // namespace engine
