// SPDX-License-Identifier: MIT
/* Stand-in libraries report each call to the test program's hopcheck_standin_log, when it has one. */
#pragma once
#include <dlfcn.h>
#include <stddef.h>

static void standin_log(const char* text) {
    void (*log)(const char*) = (void (*)(const char*))dlsym(RTLD_DEFAULT, "hopcheck_standin_log");
    if (log) log(text);
}
