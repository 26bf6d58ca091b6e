#include "engine/app/startup_tuning.hpp"

#include <malloc.h>

#include <cstdlib>
#include <vector>

namespace engine {

namespace {

// Set once, on the main thread, before the first App.
bool keep_heap_defaults = false;

}  // namespace

void keep_default_heap() { keep_heap_defaults = true; }

void tune_heap_thresholds() {
    static const bool done = [] {
        if (keep_heap_defaults) return true;
        mallopt(M_MMAP_THRESHOLD, 32 << 20);
        mallopt(M_TRIM_THRESHOLD, 256 << 20);
        return true;
    }();
    (void)done;
}

void warm_heap_beside_startup() {
    constexpr size_t BLOCK = 16u << 20, BLOCKS = 3, PAGE = 4096;
    std::vector<char*> blocks;
    for (size_t i = 0; i < BLOCKS; ++i) blocks.push_back(static_cast<char*>(std::malloc(BLOCK)));
    std::thread([blocks] {
        for (char* b : blocks)
            if (b)
                for (size_t at = 0; at < BLOCK; at += PAGE) static_cast<volatile char*>(b)[at] = 0;
        for (char* b : blocks) std::free(b);
    }).detach();
}

std::thread start_beside_startup(std::function<void()> work) { return std::thread(std::move(work)); }

}  // namespace engine
