/* Preloaded into the game by first_frame.sh. At the first SDL_GL_SwapWindow, once the frame
 * has been presented, prints how long after launch that was and ends the process. The launch
 * time is KESTAL_LAUNCH_NS: CLOCK_REALTIME in nanoseconds, taken by the script just before it
 * starts the game. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

typedef void (*swap_fn)(void *);

void SDL_GL_SwapWindow(void *window) {
    swap_fn real = (swap_fn)dlsym(RTLD_NEXT, "SDL_GL_SwapWindow");
    if (real) real(window);
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    const char *launch = getenv("KESTAL_LAUNCH_NS");
    const long long start = launch ? atoll(launch) : 0;
    const long long ns = (long long)now.tv_sec * 1000000000LL + now.tv_nsec;
    fprintf(stderr, "first swap: %.1f ms after launch\n", (double)(ns - start) / 1e6);
    fflush(stderr);
    _exit(0);
}
