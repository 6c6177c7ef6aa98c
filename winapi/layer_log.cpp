// The layer's notices (see layer_log.h).
#include "winapi/layer_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace winapi {

namespace {
// Cuts notices to 1023 characters in a stack buffer before the sink gets them. LayerLog loads the
// pointer once, so a concurrent swap cannot null it between test and call.
std::atomic<LayerLogSink> g_sink{nullptr};
}

void SetLayerLogSink(LayerLogSink sink) { g_sink.store(sink); }

void LayerLog(const char* format, ...) {
    LayerLogSink sink = g_sink.load();
    if (!sink) return;
    char line[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    sink(line);
}

}  // namespace winapi
