#pragma once

// The 64-byte record that begins every UDP datagram and every TCP message of the circle.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zorva {

inline constexpr std::size_t kWirePacketSize = 64;
inline constexpr std::size_t kPacketTextField = 26;  // 25 characters and a NUL
inline constexpr std::size_t kPacketTextMax = 25;

struct WirePacket {
    std::uint32_t dwSenderAddr;
    std::uint32_t dwSenderMask;
    char szCircle[kPacketTextField];
    char szCommand[kPacketTextField];
    std::int32_t nPayloadLength;
};

static_assert(sizeof(WirePacket) == kWirePacketSize, "WirePacket must be exactly 64 bytes");
static_assert(offsetof(WirePacket, szCircle) == 8);
static_assert(offsetof(WirePacket, szCommand) == 34);
static_assert(offsetof(WirePacket, nPayloadLength) == 60);

using WireBytes = std::array<unsigned char, kWirePacketSize>;

// Ports of the circle.
inline constexpr std::uint16_t kRequestPort = 8888;      // UDP requests and the TCP server
inline constexpr std::uint16_t kProbeReplyPort = 8889;   // "yesiam"
inline constexpr std::uint16_t kSearchReplyPort = 9888;  // "iammaster"

// Command texts.
namespace cmd {
inline constexpr std::string_view kMasterQ = "master?";
inline constexpr std::string_view kIamMaster = "iammaster";
inline constexpr std::string_view kNewMaster = "newmaster";
inline constexpr std::string_view kIsMasterQ = "ismaster?";
inline constexpr std::string_view kIsPeerQ = "ispeer?";
inline constexpr std::string_view kYesIam = "yesiam";
inline constexpr std::string_view kQuit = "quit";
inline constexpr std::string_view kInNet = "innet";
inline constexpr std::string_view kOkMas = "okmas";
inline constexpr std::string_view kNewList = "newlist";
inline constexpr std::string_view kTextMes = "textmes";
inline constexpr std::string_view kGetUserName = "getusername";
inline constexpr std::string_view kRetUserName = "retusername";
}  // namespace cmd

// Clears all 64 bytes, stores the numbers and copies at most 25 bytes of each text (cut at
// a character boundary, stopping at a NUL).
WirePacket FillPacket(std::uint32_t senderAddr, std::uint32_t senderMask, std::string_view circle,
                      std::string_view command, std::int32_t payloadLength);

// Field-by-field copies between a packet and its wire form; numbers travel little-endian.
WireBytes PacketToWire(const WirePacket& packet);
WirePacket PacketFromWire(const unsigned char* bytes);  // reads exactly 64 bytes

// The text of a NUL-terminated field.
std::string_view FieldText(const char (&field)[kPacketTextField]);

}  // namespace zorva
