#pragma once

namespace tarvelon {

class Logs;

// When the program dies of a fatal signal, the debug lines still gathered
// for the current pass are written out before it ends. One per process: the
// programs call it for their one engine.
void FlushTraceOnFatalSignal(Logs& logs);

}  // namespace tarvelon
