// The message edit dialog's body text: never longer than the stored body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "dialogs/MessageEditModel.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    if (zorva::HtmlToText(body).size() > body.size()) {
        std::abort();
    }
    return 0;
}
