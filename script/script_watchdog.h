// The script watchdog: a timer on the CPU clock of the thread running a
// budget that, once the budget's CPU time is spent, signals that thread;
// its handler makes the engine take its interrupt (and so the budget check)
// at its next instruction. The executor counts instructions between checks,
// so without it a loop of built-in calls, each bounded but long (a search
// through a long string, a compare of two), would run a long while past
// its budget before the next check.
#pragma once

struct ScriptVm;

// A heap is made: the signal handler is installed with the first.
void script_watchdog_attach(void);

// The budget of vm starts (its CPU start and length set) or ends, on the
// thread that runs it. Ending one that is not watched does nothing.
void script_watchdog_arm(ScriptVm *vm);
void script_watchdog_disarm(ScriptVm *vm);
