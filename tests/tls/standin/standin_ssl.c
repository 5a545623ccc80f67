// SPDX-License-Identifier: MIT
/* A stand-in TLS library: a few functions of the real one, each reporting its call.
   STANDIN_TAG names the build ("ssl" or "altssl") and STANDIN_ERROR_BASE sets what
   SSL_get_error answers, so a test can tell which file was loaded. */
#include <stdint.h>
#include <stdio.h>

#include "standin_log.h"

__attribute__((constructor)) static void standin_loaded(void) { standin_log("load:" STANDIN_TAG); }
__attribute__((destructor)) static void standin_unloaded(void) { standin_log("unload:" STANDIN_TAG); }

int OPENSSL_init_ssl(uint64_t opts, const void* settings) {
    (void)settings;
    char text[64];
    snprintf(text, sizeof text, "init:%llx", (unsigned long long)opts);
    standin_log(text);
    return 1;
}

int SSL_get_error(const void* session, int result) {
    (void)session;
    return STANDIN_ERROR_BASE + result;
}

int SSL_connect(void* session) {
    (void)session;
    standin_log("SSL_connect");
    return 1;
}

long SSL_ctrl(void* session, int cmd, long larg, void* parg) {
    (void)session;
    char text[128];
    snprintf(text, sizeof text, "SSL_ctrl:%d:%ld:%s", cmd, larg, parg ? (const char*)parg : "");
    standin_log(text);
    return 1;
}

/* SSL_pending, SSL_read, SSL_new, SSL_CTX_new, SSL_get_verify_result, ... are absent. */
