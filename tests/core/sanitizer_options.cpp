// Under AddressSanitizer a failed allocation returns null, as the C allocator
// does, so the out-of-memory paths can be tested.
#include "cmake/sanitizer_defaults.h"

extern "C" const char *__asan_default_options()
{
    return RUTLINE_ASAN_DEFAULTS ":allocator_may_return_null=1";
}
