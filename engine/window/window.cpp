#include "engine/window/window.hpp"

#include <SDL.h>

#ifdef KESTAL_SANITIZE
#include <dlfcn.h>
#include <link.h>

#include <cstring>
#endif
#include <cstdlib>
#include <memory>

#include "engine/app/app.hpp"
#include "engine/core/core.hpp"

namespace engine {

namespace {

// Owns the SDL window and GL context; lives as a resource until the app ends.
struct SdlWindow {
    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;
    Entity entity;
    CursorOptions applied;
    bool quit = false;

    ~SdlWindow() {
        if (context) SDL_GL_DeleteContext(context);
        if (window) SDL_DestroyWindow(window);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
};

bool map_key(SDL_Scancode sc, KeyCode& out) {
    switch (sc) {
        case SDL_SCANCODE_W: out = KeyCode::W; return true;
        case SDL_SCANCODE_A: out = KeyCode::A; return true;
        case SDL_SCANCODE_S: out = KeyCode::S; return true;
        case SDL_SCANCODE_D: out = KeyCode::D; return true;
        case SDL_SCANCODE_LSHIFT: out = KeyCode::ShiftLeft; return true;
        case SDL_SCANCODE_SPACE: out = KeyCode::Space; return true;
        case SDL_SCANCODE_1: out = KeyCode::Digit1; return true;
        case SDL_SCANCODE_2: out = KeyCode::Digit2; return true;
        case SDL_SCANCODE_3: out = KeyCode::Digit3; return true;
        case SDL_SCANCODE_4: out = KeyCode::Digit4; return true;
        case SDL_SCANCODE_R: out = KeyCode::R; return true;
        case SDL_SCANCODE_ESCAPE: out = KeyCode::Escape; return true;
        default: return false;
    }
}

bool map_button(uint8_t b, MouseButton& out) {
    switch (b) {
        case SDL_BUTTON_LEFT: out = MouseButton::Left; return true;
        case SDL_BUTTON_RIGHT: out = MouseButton::Right; return true;
        case SDL_BUTTON_MIDDLE: out = MouseButton::Middle; return true;
        default: return false;
    }
}

void pump_events(World& w, SdlWindow& sw) {
    auto& keys = w.resource<Keyboard>();
    auto& buttons = w.resource<MouseButtons>();
    auto& motion = w.resource<MouseMotion>();
    SDL_Event ev;
    while (SDL_PollEvent(&ev)) {
        switch (ev.type) {
            case SDL_QUIT: sw.quit = true; break;
            case SDL_WINDOWEVENT:
                if (ev.window.event == SDL_WINDOWEVENT_CLOSE) sw.quit = true;
                if (ev.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
                    keys.release_all();
                    buttons.release_all();
                }
                break;
            case SDL_KEYDOWN:
            case SDL_KEYUP: {
                KeyCode k;
                if (ev.key.repeat || !map_key(ev.key.keysym.scancode, k)) break;
                if (ev.type == SDL_KEYDOWN) keys.press(k);
                else keys.release(k);
                break;
            }
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP: {
                MouseButton b;
                if (!map_button(ev.button.button, b)) break;
                if (ev.type == SDL_MOUSEBUTTONDOWN) buttons.press(b);
                else buttons.release(b);
                break;
            }
            case SDL_MOUSEMOTION:
                motion.delta += Vec2(float(ev.motion.xrel), float(ev.motion.yrel));
                break;
            default: break;
        }
    }
    if (Window* win = w.get<Window>(sw.entity)) {
        int dw = 0, dh = 0;
        SDL_GL_GetDrawableSize(sw.window, &dw, &dh);
        if (dw > 0 && dh > 0) {
            win->width = uint32_t(dw);
            win->height = uint32_t(dh);
        }
    }
}

void apply_cursor(World& w, SdlWindow& sw) {
    const Window* win = w.get<Window>(sw.entity);
    if (!win) return;
    const CursorOptions& want = win->cursor;
    if (want.grab != sw.applied.grab) {
        SDL_SetRelativeMouseMode(want.grab == CursorGrab::Locked ? SDL_TRUE : SDL_FALSE);
        SDL_SetWindowGrab(sw.window, want.grab != CursorGrab::None ? SDL_TRUE : SDL_FALSE);
    }
    if (want.visible != sw.applied.visible) SDL_ShowCursor(want.visible ? SDL_ENABLE : SDL_DISABLE);
    sw.applied = want;
}

#ifdef KESTAL_SANITIZE
// Sanitizer builds only: the GL driver that the context loaded stays loaded until the process
// ends. It is unloaded when SDL closes the display, before LeakSanitizer looks, and its leaks
// would then be reported under no library's name, indistinguishable from ours.
void keep_gl_driver_loaded() {
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*) {
            const char* name = info->dlpi_name;
            if (name && std::strstr(name, "/dri/")) dlopen(name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            return 0;
        },
        nullptr);
}
#endif

void run_frames(App& app) {
    auto& sw = app.world.resource<std::shared_ptr<SdlWindow>>();
    app.world.resource<TimeSource>().real_clock = true;
    while (!sw->quit && !app.exit_requested()) {
        pump_events(app.world, *sw);
        app.update();
        apply_cursor(app.world, *sw);
        SDL_GL_SwapWindow(sw->window);
    }
}

}  // namespace

void window_plugin(App& app) {
    WindowConfig cfg;
    if (auto* c = app.world.resource_ptr<WindowConfig>()) cfg = *c;
    // The engine takes keys, never typed text, so the X input method SDL opens needs no compose
    // table; reading the locale's (thousands of lines) would add tens of milliseconds before the
    // first frame. A compose file the user has chosen is kept.
    setenv("XCOMPOSEFILE", "/dev/null", 0);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) fatal("window: SDL video: %s", SDL_GetError());

    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_FRAMEBUFFER_SRGB_CAPABLE, 1);

    auto sw = std::make_shared<SdlWindow>();
    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | (cfg.visible ? SDL_WINDOW_SHOWN : SDL_WINDOW_HIDDEN);
    sw->window = SDL_CreateWindow(cfg.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                  int(cfg.width), int(cfg.height), flags);
    if (!sw->window) fatal("window: cannot open a window: %s", SDL_GetError());
    sw->context = SDL_GL_CreateContext(sw->window);
    if (!sw->context) fatal("window: cannot create an OpenGL 3.3 core context: %s", SDL_GetError());
    SDL_GL_MakeCurrent(sw->window, sw->context);
#ifdef KESTAL_SANITIZE
    keep_gl_driver_loaded();
#endif
    SDL_GL_SetSwapInterval(1);  // fails under Xvfb; not fatal

    int dw = int(cfg.width), dh = int(cfg.height);
    SDL_GL_GetDrawableSize(sw->window, &dw, &dh);
    Entity e = app.world.spawn();
    app.world.insert(e, Window{cfg.title, uint32_t(dw), uint32_t(dh), 1.0f, CursorOptions{}});
    app.world.insert(e, PrimaryWindow{});
    sw->entity = e;
    app.world.insert_resource(sw);
    app.set_runner(run_frames);
}

bool quit_requested(World& world) {
    auto* sw = world.resource_ptr<std::shared_ptr<SdlWindow>>();
    if (!sw || !*sw) return false;
    if ((*sw)->quit) return true;
    SDL_PumpEvents();
    return SDL_HasEvent(SDL_QUIT) == SDL_TRUE;
}

}  // namespace engine
