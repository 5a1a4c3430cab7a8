// The script watchdog: one detached thread for the process, started with the
// first heap. While heaps exist it looks every SCRIPT_WATCHDOG_TICK_MS at the
// running budget and, once that budget's wall-clock end has passed, sends
// SIGURG to the thread running it (again at each look while it runs). The
// handler runs on that thread, so only it ever touches the engine: it sets
// the running engine thread's interrupt counter to zero, and the executor
// checks the budget before its next instruction. SIGURG is ignored by
// default, so a signal that arrives late does no harm; the handler also
// does nothing once the budget has ended.
#include "script/script_watchdog.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

#include <pthread.h>

#include "platform/log.h"
#include "script/script_limits.h"
#include "script/script_vm.h"

namespace {

// Guarded by watchdog_mutex: the heaps alive and whether the thread runs.
pthread_mutex_t watchdog_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t watchdog_heaps = PTHREAD_COND_INITIALIZER;
int heaps_alive;
int thread_started;

// The running budget: its engine, the thread running it and its wall-clock
// end (0 while none runs). The thread is stored before the end.
std::atomic<ScriptVm *> armed_vm{nullptr};
std::atomic<pthread_t> armed_thread{};
std::atomic<long long> armed_end_ns{0};

void interrupt_running_script(int)
{
    ScriptVm *vm = armed_vm.load(std::memory_order_relaxed);
    if (vm && vm->context)
        script_interrupt_soon(vm->context);
}

void *watch(void *)
{
    const struct timespec tick = {0, SCRIPT_WATCHDOG_TICK_MS * 1000000L};
    for (;;) {
        pthread_mutex_lock(&watchdog_mutex);
        while (heaps_alive == 0)
            pthread_cond_wait(&watchdog_heaps, &watchdog_mutex);
        pthread_mutex_unlock(&watchdog_mutex);
        nanosleep(&tick, nullptr);
        long long end = armed_end_ns.load(std::memory_order_acquire);
        if (end != 0 && monotonic_ns() > end)
            pthread_kill(armed_thread.load(std::memory_order_relaxed), SIGURG);
    }
    return nullptr;
}

// Installs the handler and starts the thread; 0 (logged) when either fails.
int start_watchdog(void)
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = interrupt_running_script;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGURG, &action, nullptr) != 0) {
        log_printf("Script watchdog not started: %s\n", strerror(errno));
        return 0;
    }
    // The thread takes no signal of its own.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    pthread_t thread;
    int error = pthread_create(&thread, nullptr, watch, nullptr);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (error != 0) {
        log_printf("Script watchdog not started: %s\n", strerror(error));
        return 0;
    }
    pthread_detach(thread);
    return 1;
}

}  // namespace

void script_watchdog_attach(void)
{
    pthread_mutex_lock(&watchdog_mutex);
    if (!thread_started)
        thread_started = start_watchdog() ? 1 : -1;
    heaps_alive++;
    pthread_cond_signal(&watchdog_heaps);
    pthread_mutex_unlock(&watchdog_mutex);
}

void script_watchdog_detach(void)
{
    pthread_mutex_lock(&watchdog_mutex);
    if (heaps_alive > 0)
        heaps_alive--;
    pthread_mutex_unlock(&watchdog_mutex);
}

void script_watchdog_arm(ScriptVm *vm)
{
    armed_end_ns.store(0, std::memory_order_relaxed);
    armed_vm.store(vm, std::memory_order_relaxed);
    armed_thread.store(pthread_self(), std::memory_order_relaxed);
    armed_end_ns.store(vm->wall_start_ns + vm->budget_ns, std::memory_order_release);
}

void script_watchdog_disarm(ScriptVm *vm)
{
    if (armed_vm.load(std::memory_order_relaxed) != vm)
        return;
    armed_end_ns.store(0, std::memory_order_relaxed);
    armed_vm.store(nullptr, std::memory_order_relaxed);
}
