// The leak check at the end of a process that loaded a module with its own
// thread-local block (the GL driver has one) must finish, wherever the
// allocator put that block.
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <dlfcn.h>
#include <string>
#include <vector>

namespace {

// The block's size in the module: what the dynamic linker asks malloc for.
const size_t TLS_MODULE_BLOCK_SIZE = 3 * sizeof(void *);

// Loads the module, then leaves a free chunk starting 16 bytes into a page
// on top of the allocator's list, so that the module's block lands there:
// the one place where the sanitizer's runtime guessed the block's extent
// from the bytes before it. Returns the block.
[[maybe_unused]] void *place_module_block_at_a_page_start()
{
    void *module = dlopen(TLS_MODULE_PATH, RTLD_NOW);
    if (!module) {
        ADD_FAILURE() << dlerror();
        return nullptr;
    }
    auto block_of = (void *(*)())dlsym(module, "tls_module_block");
    if (!block_of) {
        ADD_FAILURE() << "no tls_module_block in " << TLS_MODULE_PATH;
        return nullptr;
    }
    std::vector<void *> held;
    held.reserve(100000);
    void *chosen = nullptr;
    for (int i = 0; i < 100000 && !chosen; i++) {
        void *p = malloc(TLS_MODULE_BLOCK_SIZE);
        if (((uintptr_t)p & 4095) == 16)
            chosen = p;
        else
            held.push_back(p);
    }
    for (void *p : held)
        free(p);
    free(chosen);
    return block_of();
}

}  // namespace

TEST(LeakCheck, AModulesThreadLocalBlockAtAPageStartLetsTheExitCheckFinish)
{
#if defined(__SANITIZE_ADDRESS__)
    if (in_fresh_process()) {
        void *block = place_module_block_at_a_page_start();
        ASSERT_NE(block, nullptr);
        // Otherwise the case was not reached and this test would show nothing.
        EXPECT_EQ((uintptr_t)block & 4095, 16u) << block;
        return;
    }
    // Freed chunks are reused at once, so the module's block takes the chosen one.
    const char *options = getenv("ASAN_OPTIONS");
    std::string saved = options ? options : "";
    std::string reuse = saved + (saved.empty() ? "" : ":") +
                        "quarantine_size_mb=0:thread_local_quarantine_size_kb=0:detect_leaks=1";
    setenv("ASAN_OPTIONS", reuse.c_str(), 1);
    std::string output;
    int status = run_test_in_fresh_process(&output);
    if (options)
        setenv("ASAN_OPTIONS", saved.c_str(), 1);
    else
        unsetenv("ASAN_OPTIONS");
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(output.find("Tracer caught"), std::string::npos) << output;
    EXPECT_EQ(output.find("LeakSanitizer"), std::string::npos) << output;
#else
    GTEST_SKIP() << "not built with the address sanitizer";
#endif
}
