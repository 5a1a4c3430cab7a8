// The address sanitizer's defaults shared by every program of a sanitizer
// build; a program that needs more returns these and its own from its
// __asan_default_options.
//
// intercept_tls_get_addr=0: this runtime guesses the extent of a dynamically
// loaded library's thread-local block from the 16 bytes before it whenever
// the block starts 16 bytes into a page. Our glibc takes those blocks from
// malloc, so the guess reads an allocator header, and the leak check at exit
// then scans a made-up range and dies in its thread tracer ("Tracer caught
// signal 11"), now and then, in any process that loaded the GL driver. The
// blocks stay covered: the leak check counts what the dynamic linker
// allocates as reachable and scans it.
#pragma once

#define RUTLINE_ASAN_DEFAULTS "intercept_tls_get_addr=0"
