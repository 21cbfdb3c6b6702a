#include "app/crash_flush.h"

#include <csignal>

#include "core/logs.h"

namespace tarvelon {

namespace {

Logs* g_dyingLogs = nullptr;  // the program's one engine; set once at start

void WritePendingAndDie(int signal) {
  if (g_dyingLogs) {
    g_dyingLogs->debugFile().AppendFromSignalHandler(g_dyingLogs->debugWriter().Pending());
    g_dyingLogs = nullptr;
  }
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

}  // namespace

void FlushTraceOnFatalSignal(Logs& logs) {
  g_dyingLogs = &logs;
  for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) std::signal(signal, WritePendingAndDie);
}

}  // namespace tarvelon
