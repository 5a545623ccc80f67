// SPDX-License-Identifier: MIT
/* A stand-in crypto library: the error queue and the clean-up calls, each reporting its call. */
#include <stdio.h>

#include "standin_log.h"

// Loading and unloading the library are reported through constructor and destructor hooks, so a
// test sees them in sequence with the clean-up calls. ERR_get_error, ERR_error_string and
// OpenSSL_version report nothing and only answer.
__attribute__((constructor)) static void standin_loaded(void) { standin_log("load:crypto"); }
__attribute__((destructor)) static void standin_unloaded(void) { standin_log("unload:crypto"); }

unsigned long ERR_get_error(void) { return 7; }

char* ERR_error_string(unsigned long code, char* buffer) {
    // The caller's buffer must hold 256 bytes, whatever its real size.
    snprintf(buffer, 256, "standin error %lu", code);
    return buffer;
}

void ERR_clear_error(void) { standin_log("ERR_clear_error"); }
void EVP_cleanup(void) { standin_log("EVP_cleanup"); }
void CRYPTO_cleanup_all_ex_data(void) { standin_log("CRYPTO_cleanup_all_ex_data"); }
void ERR_remove_state(unsigned long id) {
    char text[64];
    snprintf(text, sizeof text, "ERR_remove_state:%lu", id);
    standin_log(text);
}
void RAND_screen(void) { standin_log("RAND_screen"); }

const char* OpenSSL_version(int type) {
    // Static, so the pointer outlives the call; the next call overwrites the text.
    static char text[64];
    snprintf(text, sizeof text, "standin crypto, text %d", type);
    return text;
}
