// What the two engine benchmark programs share: heap accounting of every
// malloc-family call of the process, the wall clock, and splitting of
// comma-separated option values. Included by exactly one source file of
// each program (it defines the process's malloc, calloc, realloc and free).
#ifndef RVELMO2_BENCH_SUPPORT_H
#define RVELMO2_BENCH_SUPPORT_H

#include <malloc.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace heap {
bool tracking = true;   // count calls and sizes only while set
long long calls = 0;    // successful allocations while tracking
long long largest = 0;  // largest requested size while tracking, bytes
long long live = 0;     // bytes currently allocated (usable sizes)
long long peak = 0;     // largest value of live
inline void added(void* p, size_t size) {
    if (p == nullptr) return;
    live += static_cast<long long>(malloc_usable_size(p));
    if (live > peak) peak = live;
    if (!tracking) return;
    ++calls;
    if (static_cast<long long>(size) > largest) largest = static_cast<long long>(size);
}
inline void removed(void* p) {
    if (p != nullptr) live -= static_cast<long long>(malloc_usable_size(p));
}
}  // namespace heap

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);

void* malloc(size_t size) {
    void* p = __libc_malloc(size);
    heap::added(p, size);
    return p;
}
void* calloc(size_t count, size_t size) {
    void* p = __libc_calloc(count, size);
    heap::added(p, count * size);
    return p;
}
void* realloc(void* old, size_t size) {
    heap::removed(old);
    void* p = __libc_realloc(old, size);
    if (p == nullptr && old != nullptr && size != 0) {
        heap::live += static_cast<long long>(malloc_usable_size(old));  // old block kept
        return nullptr;
    }
    heap::added(p, size);
    return p;
}
void free(void* p) {
    heap::removed(p);
    __libc_free(p);
}
}

namespace bench {

using clock_type = std::chrono::steady_clock;

inline double seconds_since(clock_type::time_point t0) {
    return std::chrono::duration<double>(clock_type::now() - t0).count();
}

inline std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        if (comma > start) parts.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    return parts;
}

}  // namespace bench

#endif
