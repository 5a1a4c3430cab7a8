// The address sanitizer's defaults for every program of a sanitizer build
// (tests, the game and tools they start, fuzz targets); ASAN_OPTIONS still
// overrides each flag. Weak, so that a program can add its own.
#include "cmake/sanitizer_defaults.h"

extern "C" __attribute__((weak, visibility("default"), used)) const char *__asan_default_options()
{
    return RUTLINE_ASAN_DEFAULTS;
}
