/*
 * Lower-cases a stream address's scheme and maps mms to mmsh for FFmpeg; anything without a
 * well-formed scheme before its first colon comes back unchanged.
 */
#include "address.h"

#include <cctype>

std::string streamAddressForFfmpeg(const std::string& address) {
    auto colon = address.find(':');
    if (colon == std::string::npos || colon == 0) return address;
    std::string scheme = address.substr(0, colon);
    for (char& c : scheme) {
        auto u = static_cast<unsigned char>(c);
        if (!std::isalnum(u) && c != '+' && c != '-' && c != '.') return address; // not a scheme
        c = static_cast<char>(std::tolower(u));
    }
    if (scheme == "mms") scheme = "mmsh";
    return scheme + address.substr(colon);
}
