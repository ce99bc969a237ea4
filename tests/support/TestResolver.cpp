// Linked into a test program, this getaddrinfo() stands in for the C library's for every caller
// in the process (Qt's host lookup, Paho), so that a slow or failing name lookup can be had
// without any network: "slow.murvale.test" answers 127.0.0.1 after 3 s, "slower.murvale.test"
// after 6 s, "missing.murvale.test" is not found at once. Every other name goes to the C library.
#include <dlfcn.h>
#include <netdb.h>

#include <chrono>
#include <cstring>
#include <thread>

using namespace std::chrono_literals;

extern "C" int getaddrinfo(const char *node, const char *service, const struct addrinfo *hints, struct addrinfo **result)
{
    using Lookup = int (*)(const char *, const char *, const struct addrinfo *, struct addrinfo **);
    static const auto next = reinterpret_cast<Lookup>(dlsym(RTLD_NEXT, "getaddrinfo"));
    if (node != nullptr && std::strcmp(node, "missing.murvale.test") == 0) {
        return EAI_NONAME;
    }
    for (const auto &[name, delay] : {std::pair{"slow.murvale.test", 3s}, std::pair{"slower.murvale.test", 6s}}) {
        if (node != nullptr && std::strcmp(node, name) == 0) {
            std::this_thread::sleep_for(delay);
            return next("127.0.0.1", service, hints, result);
        }
    }
    return next(node, service, hints, result);
}
