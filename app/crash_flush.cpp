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
  // Every signal whose default ends the program with a core and no
  // destructors: the gathered trace would be lost with it.
  for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT, SIGTRAP, SIGSYS, SIGXCPU}) {
    std::signal(signal, WritePendingAndDie);
  }
}

}  // namespace tarvelon
