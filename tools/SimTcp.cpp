/*
 * Turns a failed listen into one line on stderr and a null pointer.
 */
#include "SimTcp.h"

#include <cstdio>

std::unique_ptr<SimTcp> listenOn(int port, const char* what) {
    auto tcp = std::make_unique<SimTcp>();
    if (tcp->listen(port)) return tcp;
    std::fprintf(stderr, "tq38sim: %s%s\n", what, tcp->error().c_str());
    return nullptr;
}
