// Start-up tuning for the software renderer the game meets on most test machines (Mesa's
// llvmpipe) and for the slow parts of making a window: the heap thresholds, the heap warmed
// while the GL driver loads, and the thread that does slow start-up work beside the first
// frame. Each piece says below why it is there; none changes what a frame shows. Main thread,
// except that the work handed to `start_beside_startup` runs on its own thread.
#pragma once

#include <functional>
#include <thread>

namespace engine {

// Fixes glibc's heap thresholds, once per process, before the window and the GL driver make
// their first allocations (App's constructor calls it). Llvmpipe allocates and frees 11-35 MB of
// vertex and bin buffers on the main thread every frame. With glibc's defaults the mmap
// threshold adapts to the run's history: in a run where it stays low (a cold shader cache does
// that) every such buffer is a fresh mmap, page-faulted and zeroed by the kernel and unmapped
// again, and each frame costs two to three times as long. Blocks up to 32 MiB now always come
// from the heap and are reused, and the heap keeps up to 256 MiB of free space at its top
// instead of handing it back each frame.
void tune_heap_thresholds();

// Leaves glibc's heap behaviour as it is for the rest of the process, so that a benchmark can
// measure what `tune_heap_thresholds` buys. Call it before the first App is made.
void keep_default_heap();

// The software renderer's first frame allocates some 40 MB (the multisampled targets, the
// rasteriser's bins) and, every page being new, spends tens of milliseconds in page faults on
// the main thread. A helper thread touches that much of the main thread's heap while the
// window and the GL driver are being loaded (the main thread is busy there for 100 ms or more)
// and frees it again: the heap keeps the pages (the trim threshold above) and the driver's
// allocations reuse them. The thread is detached: nothing waits for it.
void warm_heap_beside_startup();

// Starts `work` on a thread of its own, for start-up work the first frame need not wait for:
// finding and opening the audio device takes SDL a tenth of a second or more (it probes the
// sound servers and the ALSA configuration, and waits for its device list), which would
// otherwise delay the window's first picture. The caller joins the thread.
std::thread start_beside_startup(std::function<void()> work);

}  // namespace engine
