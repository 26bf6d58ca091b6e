#include "engine/window/window.hpp"

#include <SDL.h>

#ifdef KESTAL_SANITIZE
#include <link.h>
#endif
#include <dlfcn.h>
#include <signal.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "engine/app/app.hpp"
#include "engine/core/core.hpp"

namespace engine {

namespace {

// A hang-up (the terminal closed, the session ended) asks the program to quit, as SIGTERM and
// SIGINT do (SDL turns those two into a quit event). Its default action would end the process
// on the spot, in the middle of whatever it was writing. A hang-up the program was started to
// ignore (nohup) stays ignored. Set by the handler, read by the main thread.
volatile std::sig_atomic_t hangup_received = 0;

void on_hangup(int) { hangup_received = 1; }

// True when the handler was installed (and is to be taken down with the window).
bool catch_hangup() {
    struct sigaction old {};
    if (sigaction(SIGHUP, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL)
        return false;
    struct sigaction sa {};
    sa.sa_handler = on_hangup;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    return sigaction(SIGHUP, &sa, nullptr) == 0;
}

// Sets the window's legacy title property (WM_NAME) in X's standard form; defined at the end of
// this file, where the X headers can do no harm.
void set_legacy_title(SDL_Window* window, const std::string& title);

// Owns the SDL window and GL context; lives as a resource until the app ends.
struct SdlWindow {
    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;
    Entity entity;
    CursorOptions applied;
    bool quit = false;
    bool hangup_caught = false;

    ~SdlWindow() {
        if (context) SDL_GL_DeleteContext(context);
        if (window) SDL_DestroyWindow(window);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        if (hangup_caught) std::signal(SIGHUP, SIG_DFL);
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
    if (hangup_received) sw.quit = true;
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
    sw->hangup_caught = catch_hangup();
    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | (cfg.visible ? SDL_WINDOW_SHOWN : SDL_WINDOW_HIDDEN);
    sw->window = SDL_CreateWindow(cfg.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                  int(cfg.width), int(cfg.height), flags);
    if (!sw->window) fatal("window: cannot open a window: %s", SDL_GetError());
    set_legacy_title(sw->window, cfg.title);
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
    if ((*sw)->quit || hangup_received) return true;
    SDL_PumpEvents();
    return SDL_HasEvent(SDL_QUIT) == SDL_TRUE;
}

}  // namespace engine

// The X headers come last: they define macros (None, Success, Bool, Status...) that would clash
// with the engine's names above.
#include <SDL_syswm.h>
#include <X11/Xutil.h>

namespace engine {

namespace {

// SDL writes the legacy title converted to the locale's character set and labelled with the
// locale's encoding: in the "C" locale the UTF-8 bytes go out as Latin-1 (mojibake), in a UTF-8
// locale as type "UTF-8", which only clients that run in a UTF-8 locale themselves can read
// (`xdotool search --name`, window lists reading WM_NAME in theirs, cannot). X's standard form
// for a title beyond Latin-1 is COMPOUND_TEXT, which the X library makes from UTF-8 in any
// locale, so the title is set again in that form. SDL is linked against the X library: its
// functions are taken from the copy already loaded, and without it (another video driver)
// nothing is done.
void set_legacy_title(SDL_Window* window, const std::string& title) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
    void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (!x11) return;
    auto to_property = reinterpret_cast<decltype(&Xutf8TextListToTextProperty)>(
        dlsym(x11, "Xutf8TextListToTextProperty"));
    auto set_name = reinterpret_cast<decltype(&XSetWMName)>(dlsym(x11, "XSetWMName"));
    auto release = reinterpret_cast<decltype(&XFree)>(dlsym(x11, "XFree"));
    auto flush = reinterpret_cast<decltype(&XFlush)>(dlsym(x11, "XFlush"));
    if (to_property && set_name && release && flush) {
        std::string text_copy = title;
        char* text = text_copy.data();
        XTextProperty property{};
        // A positive result counts characters X could not convert; the rest is still the title.
        if (to_property(info.info.x11.display, &text, 1, XStdICCTextStyle, &property) >= Success) {
            set_name(info.info.x11.display, info.info.x11.window, &property);
            release(property.value);
            flush(info.info.x11.display);
        }
    }
    dlclose(x11);
}

}  // namespace

}  // namespace engine
