// The engine's public surface in one include, and the two standard plugin sets: the default
// one (window, rendering, text and layout, audio, assets) and the headless one that tests drive
// frame by frame (no window, no GL, null audio).
#pragma once

#include "engine/app/app.hpp"
#include "engine/asset/asset.hpp"
#include "engine/core/core.hpp"
#include "engine/core/math.hpp"
#include "engine/ecs/ecs.hpp"
#include "engine/transform/transform.hpp"
#include "engine/window/window.hpp"

namespace engine {

// Core, transforms, assets, window (primary window from the WindowConfig resource, if any),
// and every facility that needs the window.
void default_plugins(App& app);
// Core, transforms and assets with no window, GL context or audio device.
void headless_plugins(App& app);

}  // namespace engine
