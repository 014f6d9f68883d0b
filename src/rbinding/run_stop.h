// The exception through which velmo's own stops end a run from inside a
// callback: the monitor asked to stop (code 21), or the objective returned
// -Inf (code 22). It passes through the engine, which frees its memory on
// the way, and the entry routine turns it into a normal result list.
#ifndef RVELMO2_RUN_STOP_H
#define RVELMO2_RUN_STOP_H

namespace VELMO {

// Codes of velmo's stops, beside the engine's statuses 0 to 12.
constexpr int kStatusMonitorStop = 21;
constexpr int kStatusUnboundedBelow = 22;

// Not derived from std::exception: no handler of ordinary failures takes it.
struct RunStop {
    int code;
};

}  // namespace VELMO

#endif
