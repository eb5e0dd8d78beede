#pragma once

// What a crashing process hands to its reporter: the signal, the crashing thread and its
// register state as the signal handler saw it. The application and the reporter are the same
// executable, so the struct travels as raw bytes over the local socket.

#include <signal.h>
#include <sys/types.h>
#include <sys/ucontext.h>

#include <cstdint>

namespace morvat::crash {

struct CrashContext {
    siginfo_t siginfo;
    pid_t tid;                         // the crashing thread (gettid)
    ucontext_t context;                // registers at the fault
    struct _libc_fpstate float_state;  // copy of *context.uc_mcontext.fpregs (FXSAVE layout)
};

}  // namespace morvat::crash
