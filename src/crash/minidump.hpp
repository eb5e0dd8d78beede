#pragma once

// Builds a minidump of another (crashed) process in the Breakpad Linux flavour: threads with
// registers and stacks, loaded modules with their build ids, the memory around the crash
// address, the exception, the system, and the Linux streams (cpuinfo, status, lsb-release,
// cmdline, environ, auxv, maps).
//
// The caller must be allowed to ptrace the process (its parent called PR_SET_PTRACER or Yama is
// off). Every thread is stopped while the dump is taken and let go again before returning.

#include <sys/types.h>

#include <string>

#include "base/result.hpp"
#include "crash/crash_context.hpp"

namespace morvat::crash {

// The dump of `pid`, in memory; the crashing thread's registers come from `context` (ptrace
// would show it inside the signal handler). Fails with a reason when the process cannot be read.
Result<std::string> build_minidump(pid_t pid, const CrashContext& context);

}  // namespace morvat::crash
