// Notices of the layer for the program's run log: refusals a user diagnosing a failed
// run needs to see (a write to a hard-linked file, ...). The program that keeps a log
// installs the sink; without one, notices go nowhere.
#pragma once

namespace winapi {

using LayerLogSink = void (*)(const char* line);
void SetLayerLogSink(LayerLogSink sink);
void LayerLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace winapi
