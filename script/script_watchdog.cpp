// The script watchdog: a timer on the CPU clock of the thread running a
// budget, made at that thread's first budget. Arming sets it to go off once
// the thread has used the budget's CPU time, and every
// SCRIPT_WATCHDOG_TICK_MS of its CPU time after that; the kernel then sends
// SIGURG to that very thread. The handler runs on it, so only it ever
// touches the engine: it sets the engine's interrupt counter to zero, and
// the executor checks the budget before its next instruction. No other
// thread takes part, so the stop comes in time however busy the machine is.
// SIGURG is ignored by default, so a signal that arrives late does no harm;
// the handler also does nothing once the budget has ended.
#include "script/script_watchdog.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

#include <pthread.h>
#include <unistd.h>

#include "platform/log.h"
#include "script/script_limits.h"
#include "script/script_vm.h"

#ifndef sigev_notify_thread_id
#define sigev_notify_thread_id _sigev_un._tid
#endif

namespace {

pthread_once_t handler_once = PTHREAD_ONCE_INIT;
int handler_installed;

// This thread's timer: 0 before its first budget, 1 made, -1 not made
// (logged once; the engine's own checks still stop scripts, later).
struct ThreadTimer {
    timer_t id;
    int state;
    ~ThreadTimer()
    {
        if (state == 1)
            timer_delete(id);
    }
};
thread_local ThreadTimer thread_timer;

// The engine whose budget runs on this thread (null while none runs).
thread_local std::atomic<ScriptVm *> armed_vm{nullptr};

void interrupt_running_script(int)
{
    ScriptVm *vm = armed_vm.load(std::memory_order_relaxed);
    if (vm && vm->context)
        script_interrupt_soon(vm->context);
}

void install_handler(void)
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = interrupt_running_script;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGURG, &action, nullptr) != 0) {
        log_printf("Script watchdog not started: %s\n", strerror(errno));
        return;
    }
    handler_installed = 1;
}

// This thread's timer, made at the first call; 0 (logged) when it cannot be.
int make_thread_timer(void)
{
    if (thread_timer.state != 0)
        return thread_timer.state == 1;
    thread_timer.state = -1;
    if (!handler_installed)
        return 0;
    struct sigevent event;
    memset(&event, 0, sizeof event);
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = SIGURG;
    event.sigev_notify_thread_id = (pid_t)gettid();
    if (timer_create(CLOCK_THREAD_CPUTIME_ID, &event, &thread_timer.id) != 0) {
        log_printf("Script watchdog not started: %s\n", strerror(errno));
        return 0;
    }
    thread_timer.state = 1;
    return 1;
}

struct timespec timespec_of(long long ns)
{
    struct timespec time;
    time.tv_sec = (time_t)(ns / 1000000000LL);
    time.tv_nsec = (long)(ns % 1000000000LL);
    return time;
}

}  // namespace

void script_watchdog_attach(void)
{
    pthread_once(&handler_once, install_handler);
}

void script_watchdog_arm(ScriptVm *vm)
{
    armed_vm.store(vm, std::memory_order_relaxed);
    if (!make_thread_timer())
        return;
    struct itimerspec at;
    at.it_value = timespec_of(vm->cpu_start_ns + (vm->budget_ns > 0 ? vm->budget_ns : 1));
    at.it_interval = timespec_of(SCRIPT_WATCHDOG_TICK_MS * 1000000LL);
    if (timer_settime(thread_timer.id, TIMER_ABSTIME, &at, nullptr) != 0)
        log_printf("Script watchdog not armed: %s\n", strerror(errno));
}

void script_watchdog_disarm(ScriptVm *vm)
{
    if (armed_vm.load(std::memory_order_relaxed) != vm)
        return;
    armed_vm.store(nullptr, std::memory_order_relaxed);
    if (thread_timer.state != 1)
        return;
    struct itimerspec off;
    memset(&off, 0, sizeof off);
    timer_settime(thread_timer.id, 0, &off, nullptr);
}
