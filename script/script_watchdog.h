// The script watchdog: a thread of its own that, while a budget runs past
// its wall-clock end, signals the thread running the script; that thread's
// handler makes the engine take its interrupt (and so the budget check) at
// its next instruction. The executor counts instructions between checks,
// so without it a loop of built-in calls, each bounded but long (a search
// through a long string, a compare of two), would run a long while past
// its budget before the next check.
#pragma once

struct ScriptVm;

// A heap is made or destroyed: the thread (started with the first heap)
// sleeps while none exists.
void script_watchdog_attach(void);
void script_watchdog_detach(void);

// The budget of vm starts (its wall start and length set) or ends, on the
// thread that runs it. Ending one that is not watched does nothing.
void script_watchdog_arm(ScriptVm *vm);
void script_watchdog_disarm(ScriptVm *vm);
