// Internet shortcut files: any text reads, the address is at most 259 bytes and never
// ends inside a character.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/Utf8.h"
#include "frame/Favorites.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string url = zorva::ShortcutUrl(text);
    if (url.size() > 259 || zorva::Utf8PrefixLength(url, url.size()) != url.size()) {
        std::abort();
    }
    return 0;
}
