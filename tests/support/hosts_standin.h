// SPDX-License-Identifier: MIT
// A stand-in for lines of the hosts file: while alive, the socket interface's getaddrinfo
// entry answers the given names with an IPv4 address, as a hosts file line would, and passes
// every other call to the C library.
#pragma once

#include <netdb.h>
#include <sys/socket.h>

#include <initializer_list>
#include <map>
#include <string>
#include <utility>

#include "platform/sockapi.h"

namespace hopcheck::test {

class THostsStandIn {
public:
    // Names maps a host name to its dotted IPv4 address.
    explicit THostsStandIn(std::initializer_list<std::pair<const std::string, std::string>> Names)
        : saved_(SocketEntries.getaddrinfo) {
        names_ = Names;
        SocketEntries.getaddrinfo = &Lookup;
    }
    ~THostsStandIn() {
        SocketEntries.getaddrinfo = saved_;
        names_.clear();
    }
    THostsStandIn(const THostsStandIn&) = delete;
    THostsStandIn& operator=(const THostsStandIn&) = delete;

private:
    // A listed name is a name, never a numeric address: the numeric parse refuses it, and
    // only the IPv4 family (or any family) finds it.
    static int Lookup(const char* Node, const char* Service, const addrinfo* Hints, addrinfo** Result) {
        if (Node != nullptr) {
            const auto found = names_.find(Node);
            if (found != names_.end()) {
                if (Hints != nullptr && ((Hints->ai_flags & AI_NUMERICHOST) != 0 || Hints->ai_family == AF_INET6))
                    return EAI_NONAME;
                addrinfo hints{};
                if (Hints != nullptr) hints = *Hints;
                hints.ai_family = AF_INET;
                hints.ai_flags |= AI_NUMERICHOST;
                return ::getaddrinfo(found->second.c_str(), Service, &hints, Result);
            }
        }
        return ::getaddrinfo(Node, Service, Hints, Result);
    }

    inline static std::map<std::string, std::string> names_;
    decltype(SocketEntries.getaddrinfo) saved_;
};

}  // namespace hopcheck::test
