// Stream addresses as FFmpeg takes them.
#pragma once

#include <string>

// The scheme in lower case (FFmpeg's protocol names are case-sensitive), and
// "mms" as "mmsh" (FFmpeg knows mmsh and mmst only; mmsh, MMS over HTTP, is
// what servers still speak). The rest of the address is kept as it is.
std::string streamAddressForFfmpeg(const std::string& address);
