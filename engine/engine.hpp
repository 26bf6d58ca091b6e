// The engine's public surface in one include, and the two standard plugin sets: the default
// one (window, rendering, text and layout, audio, assets) and the headless one that tests drive
// frame by frame (no window, no GL, null audio).
#pragma once

#include "engine/app/app.hpp"
#include "engine/app/startup_tuning.hpp"
#include "engine/asset/asset.hpp"
#include "engine/audio/audio.hpp"
#include "engine/core/core.hpp"
#include "engine/core/math.hpp"
#include "engine/ecs/ecs.hpp"
#include "engine/render/render.hpp"
#include "engine/scene/scene.hpp"
#include "engine/transform/transform.hpp"
#include "engine/ui/ui.hpp"
#include "engine/window/window.hpp"

namespace engine {

// Core, transforms, assets, render stores, scenes and UI layout, then the window (from the
// WindowConfig resource), the OpenGL renderer, UI drawing and the audio device.
void default_plugins(App& app);
// The same without a window, GL context or audio device (null audio output).
void headless_plugins(App& app);

}  // namespace engine
