// Packet reader: 64 arbitrary bytes always give terminated fields, and writing the packet
// back reproduces the input up to each text field's first NUL.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "net/packet/WirePacket.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < zorva::kWirePacketSize) {
        return 0;
    }
    const zorva::WirePacket p = zorva::PacketFromWire(data);
    if (p.szCircle[25] != 0 || p.szCommand[25] != 0) {
        std::abort();
    }
    const zorva::WireBytes wire = zorva::PacketToWire(p);
    if (std::memcmp(wire.data(), data, 8) != 0 || std::memcmp(&wire[60], data + 60, 4) != 0) {
        std::abort();
    }
    for (std::size_t field : {std::size_t{8}, std::size_t{34}}) {
        bool ended = false;
        for (std::size_t i = 0; i < 26; ++i) {
            const std::uint8_t expected = (ended || i == 25) ? 0 : data[field + i];
            ended = ended || data[field + i] == 0;
            if (wire[field + i] != expected) {
                std::abort();
            }
        }
    }
    return 0;
}
