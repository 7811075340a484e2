// AbortPoint: where a fatal error, a user abort or Cancel in the overwrite
// question comes back to.
//
// Two points exist: the start-up point armed by sfxMain and the run's point
// armed by runExtraction. The run's point is innermost while a run is active.
// An unwind never crosses a Win32 callback frame: every unwind of a run starts
// in our own code below runExtraction, and an unwind that would reach the
// start-up point while the main dialog's modal loop is on the stack ends the
// process instead (with the unwind's result as its exit code, after the box),
// which is all the start-up point would do with it.
//
// No destructors may live between an arming point and the code that unwinds.
#pragma once

#include <setjmp.h>

struct AbortPoint {
#if defined(_WIN32)
    void* context[5];   // __builtin_setjmp: no runtime, no SEH unwinding
#else
    jmp_buf context;    // plain setjmp, which the sanitizers understand
#endif
    bool armed;
    int result;
};

extern AbortPoint StartupPoint;
extern AbortPoint RunPoint;
// Set while a Win32 modal loop of the main dialog is on the stack, so that
// unwinds which would cross it end the process instead.
extern bool InsideDialogLoop;

// Arms a point. Evaluates to 0 when armed and to the unwind's result (1 or 2)
// when control comes back through an unwind.
#if defined(_WIN32)
#define ARM_ABORT_POINT(point) \
    ((point).armed = true, (point).result = 0, \
     __builtin_setjmp((point).context) ? (point).result : 0)
#else
#define ARM_ABORT_POINT(point) \
    ((point).armed = true, (point).result = 0, \
     setjmp((point).context) ? (point).result : 0)
#endif

inline void disarmAbortPoint(AbortPoint& point) { point.armed = false; }

// Unwinds to the innermost armed point with result (1 or 2); shows nothing.
[[noreturn]] void unwind(int result);
