/*
 * Registers the time, input and random resources, advances the frame clock in PreUpdate and clears
 * one-frame input state in Last, after the other stages could read it.
 */
#include "engine/core/core.hpp"

#include <chrono>

#include "engine/app/app.hpp"

namespace engine {

namespace {

uint64_t now_ns() {
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

void time_update(ResMut<Time> time, ResMut<TimeSource> source) {
    ++time->frame;
    // There is no earlier frame to measure from, so the first only sets the baseline: delta and
    // elapsed stay 0 even with a manual step.
    if (time->frame == 1) {
        time->delta = 0.0f;
        source->last_ticks_ns = now_ns();
        return;
    }
    if (source->real_clock) {
        uint64_t now = now_ns();
        time->delta = float(double(now - source->last_ticks_ns) * 1e-9);
        source->last_ticks_ns = now;
    } else {
        time->delta = source->manual_delta;
    }
    time->elapsed += time->delta;
}

void input_end_frame(ResMut<Keyboard> keys, ResMut<MouseButtons> buttons, ResMut<MouseMotion> motion) {
    keys->clear_just();
    buttons->clear_just();
    motion->delta = Vec2(0.0f);
}

}  // namespace

void core_plugin(App& app) {
    app.insert_resource(Time{});
    app.insert_resource(TimeSource{});
    app.insert_resource(Keyboard{});
    app.insert_resource(MouseButtons{});
    app.insert_resource(MouseMotion{});
    // A Random inserted before this plugin is kept along with its seed.
    if (!app.world.has_resource<Random>()) app.insert_resource(Random{});
    app.add_systems(Stage::PreUpdate, SYSTEM(time_update));
    app.add_systems(Stage::Last, SYSTEM(input_end_frame));
}

}  // namespace engine
