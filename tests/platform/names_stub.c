// SPDX-License-Identifier: MIT
/* A stand-in library for the binding's tests: exports getaddrinfo and freeaddrinfo, and
   getnameinfo only when STUB_WITH_GETNAMEINFO is defined. It is linked with nothing (not
   even the C library), so looking up any other name in it finds nothing. Its getaddrinfo
   answers one fixed IPv4 entry, 127.0.0.STUB_LAST_BYTE port 4242. */
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#define STUB_EXPORT __attribute__((visibility("default")))

static struct sockaddr_in stub_address;
static struct addrinfo stub_entry;
static int stub_lists_out;

STUB_EXPORT int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                            struct addrinfo** res) {
    unsigned char* port;
    unsigned char* addr;
    (void)node;
    (void)service;
    (void)hints;
    if (res == 0) return EAI_FAIL;
    if (stub_lists_out != 0) return EAI_MEMORY; /* one list at a time */
    stub_address.sin_family = AF_INET;
    port = (unsigned char*)&stub_address.sin_port;
    port[0] = 4242 >> 8;
    port[1] = 4242 & 0xFF;
    addr = (unsigned char*)&stub_address.sin_addr;
    addr[0] = 127;
    addr[1] = 0;
    addr[2] = 0;
    addr[3] = STUB_LAST_BYTE;
    stub_entry.ai_flags = 0;
    stub_entry.ai_family = AF_INET;
    stub_entry.ai_socktype = SOCK_STREAM;
    stub_entry.ai_protocol = IPPROTO_TCP;
    stub_entry.ai_addrlen = sizeof stub_address;
    stub_entry.ai_addr = (struct sockaddr*)&stub_address;
    stub_entry.ai_canonname = 0;
    stub_entry.ai_next = 0;
    stub_lists_out = 1;
    *res = &stub_entry;
    return 0;
}

STUB_EXPORT void freeaddrinfo(struct addrinfo* list) {
    if (list == &stub_entry) stub_lists_out = 0;
}

#ifdef STUB_WITH_GETNAMEINFO
static int stub_copy(char* target, socklen_t size, const char* text) {
    socklen_t i = 0;
    if (target == 0) return 0;
    for (; text[i] != 0; ++i) {
        if (i + 1 >= size) return -1;
        target[i] = text[i];
    }
    target[i] = 0;
    return 0;
}

STUB_EXPORT int getnameinfo(const struct sockaddr* address, socklen_t length, char* host, socklen_t hostlen,
                            char* serv, socklen_t servlen, int flags) {
    (void)address;
    (void)length;
    (void)flags;
    if (stub_copy(host, hostlen, "stub-host") != 0 || stub_copy(serv, servlen, "4242") != 0) return EAI_OVERFLOW;
    return 0;
}
#endif
