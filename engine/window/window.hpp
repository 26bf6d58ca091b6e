// The primary window: an SDL2 window with an OpenGL 3.3 core context, the event pump that fills
// the input resources, cursor grab and visibility from the window entity's component, and the
// runner that drives frames until the window is closed or AppExit is sent. Main thread only.
#pragma once

#include <cstdint>
#include <string>

namespace engine {

class App;
class World;

enum class CursorGrab : uint8_t { None, Confined, Locked };  // Locked = relative mouse mode

struct CursorOptions {
    CursorGrab grab = CursorGrab::None;
    bool visible = true;
};

// Component of the window entity. `width`/`height` are the drawable size in pixels, kept up to
// date by the engine; the cursor options are applied at the end of each frame.
struct Window {
    std::string title = "app";
    uint32_t width = 1280;
    uint32_t height = 720;
    float scale_factor = 1.0f;
    CursorOptions cursor;
};
struct PrimaryWindow {};

// Settings for the window plugin, inserted before it is added.
struct WindowConfig {
    std::string title = "app";
    uint32_t width = 1280;
    uint32_t height = 720;
    bool visible = true;
};

// Opens the window (fatal when no display can be opened), spawns the primary window entity and
// installs the frame runner. Needs core_plugin. Under X both title properties (_NET_WM_NAME and
// the legacy WM_NAME) carry the title intact, in any locale. SIGHUP is a quit request for as
// long as the window lives.
void window_plugin(App& app);

// Whether the program has been asked to quit (SIGTERM, SIGINT or SIGHUP, the window closed):
// the frame loop ended on such a request, or one has arrived since (the system's events are
// fetched, and a request found is left queued). False without a window. For work at the end of
// a run, when no frames pump events any more. Main thread only.
bool quit_requested(World& world);

}  // namespace engine
