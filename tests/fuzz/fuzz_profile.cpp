// Profile-file reader and writer: any text parses, and a value written is read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/ProfileFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    (void)zorva::FindProfileValue(text, "Zorva", "username");
    (void)zorva::ParseProfileInt(text);

    // A value without line ends, blanks at its ends or quotes must survive a write.
    const std::size_t cut = text.find_first_of("\r\n\"\t ");
    const std::string value = text.substr(0, cut == std::string::npos ? 64 : cut).substr(0, 64);
    const std::string written = zorva::SetProfileValue(text, "Zorva", "view", value);
    const auto back = zorva::FindProfileValue(written, "Zorva", "view");
    if (!back || *back != value) {
        std::abort();
    }
    return 0;
}
