// Measures the heap a piece of code takes at its peak, through the allocation
// hooks of the sanitizer runtime (the builds tests and fuzzers run in). Without
// that runtime Available() is false and nothing is measured.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) && !defined(__SANITIZE_ADDRESS__)
#define __SANITIZE_ADDRESS__ 1
#endif
#endif

#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer runtime (GCC ships no header for them).
extern "C" {
std::size_t __sanitizer_get_allocated_size(const volatile void* p);
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                              void (*free_hook)(const volatile void*));
}
#endif

namespace kavio::testing {

class AllocationMeter {
public:
    static bool Available() {
#if defined(__SANITIZE_ADDRESS__)
        return Install();
#else
        return false;
#endif
    }

    // Starts counting from zero. Blocks freed meanwhile that were taken before
    // Start() count against the total, so the peak never counts them twice.
    static void Start() {
        if (!Available()) return;
        State& s = state();
        s.live = s.peak = 0;
        s.on = true;
    }
    // Stops counting; returns the most bytes held at once since Start().
    static std::size_t Stop() {
        State& s = state();
        s.on = false;
        return static_cast<std::size_t>(std::max<std::int64_t>(s.peak, 0));
    }

    template <typename Fn>
    static std::size_t PeakOf(Fn&& fn) {
        Start();
        fn();
        return Stop();
    }

private:
    struct State {
        bool on = false;
        std::int64_t live = 0;
        std::int64_t peak = 0;
    };
    static State& state() {
        static State s;
        return s;
    }
#if defined(__SANITIZE_ADDRESS__)
    static void OnMalloc(const volatile void*, std::size_t size) {
        State& s = state();
        if (!s.on) return;
        s.live += static_cast<std::int64_t>(size);
        s.peak = std::max(s.peak, s.live);
    }
    static void OnFree(const volatile void* p) {
        State& s = state();
        if (!s.on || !p) return;
        s.live -= static_cast<std::int64_t>(__sanitizer_get_allocated_size(p));
    }
    static bool Install() {
        // The runtime keeps a handful of hook pairs for good, so ours is put in once.
        static const bool installed = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
        return installed;
    }
#endif
};

// For fuzz targets: traps when one input makes the code under test hold more
// than `factor` times its size (plus a fixed allowance for small inputs).
class AmplificationGuard {
public:
    explicit AmplificationGuard(std::size_t input_size, std::size_t factor = 32, std::size_t slack = 1u << 20)
        : limit_(input_size * factor + slack) {
        AllocationMeter::Start();
    }
    ~AmplificationGuard() {
        if (AllocationMeter::Stop() > limit_) __builtin_trap();
    }
    AmplificationGuard(const AmplificationGuard&) = delete;
    AmplificationGuard& operator=(const AmplificationGuard&) = delete;

private:
    std::size_t limit_;
};

}  // namespace kavio::testing
