/*
 * Builds a message record and sends it. The typed body is escaped first, since a link added later
 * brings its own markup; BuildRecord then frames it with stamp and name, and SendComposed hands it
 * to each ticked participant. List and sender are abstract, so this logic needs neither a window
 * nor a network.
 */
#pragma once
// SEAM: stands in for panes/Composer.h until it exists.
#if __has_include("panes/Composer.h")
#include "panes/Composer.h"
#else
#define ZORVA_SEAM_COMPOSER 1
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
namespace zorva {
std::string FormatTimeStamp(const std::tm& local, int milliseconds);
std::string CurrentTimeStamp();
std::string EscapeBody(std::string_view typed);
std::string EmbedUrl(std::string body, bool insertTicked, std::string_view url,
                     std::string_view title);
std::string BuildRecord(std::string_view stamp, std::string_view userName, std::string_view body);
struct ParticipantEntry {
    bool ticked;
    std::string text;
    std::uint32_t addr;
};
class ParticipantList {
  public:
    virtual ~ParticipantList() = default;
    virtual std::size_t Count() const = 0;
    virtual ParticipantEntry Entry(std::size_t i) const = 0;
};
class MessageSender {
  public:
    virtual ~MessageSender() = default;
    // Zero means sent; SendComposed takes a nonzero result as a failed send.
    virtual int Send(std::uint32_t addr, const std::string& record) = 0;
};
enum class SendOutcome {
    NoRecipients,
    OwnEntryTicked,
    LastSendFailed,
    OwnCopyLogged,
    OwnCopyLogFailed
};
struct SendReport {
    SendOutcome outcome;
    std::string record;
    std::string recipients;
};
SendReport SendComposed(const std::string& record, const ParticipantList& list,
                        MessageSender& sender, std::uint32_t localAddr,
                        const std::filesystem::path& dir = {});
}  // namespace zorva
#endif
