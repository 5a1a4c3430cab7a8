// A loadable module with a thread-local block of its own, as the GL driver
// has: its block is made on the first use in each thread.
static __thread void *slots[3];

extern "C" __attribute__((visibility("default"))) void *tls_module_block()
{
    slots[0] = &slots;
    return slots;
}
