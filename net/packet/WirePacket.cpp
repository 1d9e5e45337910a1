/*
 * Converts between the record in memory and its 64 wire bytes. Each field is placed by hand at a
 * fixed offset and numbers are built with shifts, so the host's byte order does not matter. Both
 * text copies clear the whole field first, so it ends with a NUL and its unused bytes are zero.
 */
#include "net/packet/WirePacket.h"

#include <cstring>

#include "app/Utf8.h"

namespace zorva {

namespace {

void CopyText(char (&field)[kPacketTextField], std::string_view text) {
    std::memset(field, 0, sizeof field);
    const std::size_t nul = text.find('\0');
    if (nul != std::string_view::npos) {
        text = text.substr(0, nul);
    }
    // A character that straddles the limit is left out whole: of nine 3-byte kana (27 bytes),
    // eight are copied (24 bytes).
    const std::size_t n = Utf8PrefixLength(text, kPacketTextMax);
    std::memcpy(field, text.data(), n);
}

// The lowest byte goes first: 0x0A000001 is written as 01 00 00 0A.
void PutLe32(unsigned char* out, std::uint32_t v) {
    out[0] = static_cast<unsigned char>(v);
    out[1] = static_cast<unsigned char>(v >> 8);
    out[2] = static_cast<unsigned char>(v >> 16);
    out[3] = static_cast<unsigned char>(v >> 24);
}

std::uint32_t GetLe32(const unsigned char* in) {
    // Each byte is widened before its shift, as a byte of 0x80 or more shifted by 24 would not fit
    // a signed int.
    return static_cast<std::uint32_t>(in[0]) | (static_cast<std::uint32_t>(in[1]) << 8) |
           (static_cast<std::uint32_t>(in[2]) << 16) | (static_cast<std::uint32_t>(in[3]) << 24);
}

// Copies a received text area: at most 25 bytes, up to its first NUL.
void CopyWireText(char (&field)[kPacketTextField], const unsigned char* in) {
    std::memset(field, 0, sizeof field);
    for (std::size_t i = 0; i < kPacketTextMax && in[i] != 0; ++i) {
        field[i] = static_cast<char>(in[i]);
    }
}

}  // namespace

WirePacket FillPacket(std::uint32_t senderAddr, std::uint32_t senderMask, std::string_view circle,
                      std::string_view command, std::int32_t payloadLength) {
    WirePacket p;
    std::memset(&p, 0, sizeof p);
    p.dwSenderAddr = senderAddr;
    p.dwSenderMask = senderMask;
    CopyText(p.szCircle, circle);
    CopyText(p.szCommand, command);
    p.nPayloadLength = payloadLength;
    return p;
}

WireBytes PacketToWire(const WirePacket& packet) {
    // The array starts as zeros and the loops copy at most 25 bytes, so bytes 33 and 59 stay NUL.
    WireBytes out{};
    PutLe32(&out[0], packet.dwSenderAddr);
    PutLe32(&out[4], packet.dwSenderMask);
    for (std::size_t i = 0; i < kPacketTextMax && packet.szCircle[i] != 0; ++i) {
        out[8 + i] = static_cast<unsigned char>(packet.szCircle[i]);
    }
    for (std::size_t i = 0; i < kPacketTextMax && packet.szCommand[i] != 0; ++i) {
        out[34 + i] = static_cast<unsigned char>(packet.szCommand[i]);
    }
    PutLe32(&out[60], static_cast<std::uint32_t>(packet.nPayloadLength));
    return out;
}

WirePacket PacketFromWire(const unsigned char* bytes) {
    WirePacket p;
    std::memset(&p, 0, sizeof p);
    p.dwSenderAddr = GetLe32(&bytes[0]);
    p.dwSenderMask = GetLe32(&bytes[4]);
    CopyWireText(p.szCircle, &bytes[8]);
    CopyWireText(p.szCommand, &bytes[34]);
    // The sign survives the trip: FF FF FF FF comes back as -1. No range is enforced here.
    p.nPayloadLength = static_cast<std::int32_t>(GetLe32(&bytes[60]));
    return p;
}

std::string_view FieldText(const char (&field)[kPacketTextField]) {
    // The view points into the packet's own field and must not outlive it. The bounded search
    // stops at 26 bytes even without a NUL.
    return std::string_view(field, strnlen(field, kPacketTextField));
}

}  // namespace zorva
