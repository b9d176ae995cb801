#include "sha256.h"

#include <windows.h>

#include <bcrypt.h>

#include <cstdio>
#include <cstdlib>

namespace panelhost {

namespace {

// The system's SHA-256 provider, opened once for the process. Without it
// the host cannot say what a module file is or seal what a run reports,
// so it says so and ends.
BCRYPT_ALG_HANDLE sha256_provider() {
    static BCRYPT_ALG_HANDLE provider = [] {
        BCRYPT_ALG_HANDLE opened = nullptr;
        const NTSTATUS status = BCryptOpenAlgorithmProvider(&opened, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
        if (status != 0) {
            std::fprintf(stderr, "panel host: the system's SHA-256 provider cannot be opened (status 0x%08lX)\n",
                         static_cast<unsigned long>(status));
            std::fflush(stderr);
            std::_Exit(3);
        }
        return opened;
    }();
    return provider;
}

}  // namespace

std::string sha256_hex(const std::string& bytes) {
    unsigned char digest[32];
    const NTSTATUS status =
        BCryptHash(sha256_provider(), nullptr, 0, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                   ULONG(bytes.size()), digest, sizeof digest);
    if (status != 0) {
        std::fprintf(stderr, "panel host: the system's SHA-256 provider failed (status 0x%08lX)\n",
                     static_cast<unsigned long>(status));
        std::fflush(stderr);
        std::_Exit(3);
    }
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char byte : digest) {
        out += digits[byte >> 4];
        out += digits[byte & 0xF];
    }
    return out;
}

}  // namespace panelhost
