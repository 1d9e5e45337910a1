/*
 * Turns a path into a file address by making it absolute, tidying it as text and escaping it byte
 * by byte.
 */
#include "app/FileUrl.h"

#include <system_error>

namespace zorva {

namespace {

bool IsPlainUrlByte(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~' || c == '/';
}

}  // namespace

std::string FileUrlOf(const std::filesystem::path& path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error) {
        absolute = path;
    }
    // Works on the text alone: "/a/./b/../c" becomes "/a/c", and symbolic links are not followed.
    const std::string text = absolute.lexically_normal().string();
    std::string url = "file://";
    url.reserve(url.size() + text.size());
    for (char c : text) {
        if (IsPlainUrlByte(c)) {
            url.push_back(c);
        } else {
            // A plain char may be negative and would index outside kHex. A blank, 0x20, becomes
            // %20.
            const auto u = static_cast<unsigned char>(c);
            url.push_back('%');
            url.push_back(kHex[u >> 4]);
            url.push_back(kHex[u & 0xF]);
        }
    }
    return url;
}

}  // namespace zorva
