#pragma once

// The message composer behind SEND: time stamp, escaping of the typed text, the optional
// link to the page shown, the four-line record, and the sends to the ticked participants
// with the decision whether the sender's own copy goes into the log.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/TranslatableText.h"

namespace zorva {

inline constexpr std::string_view kNoRecipientsText =
    ZORVA_TRANSLATE("MessageBox", "送信先が設定されていません");
inline constexpr std::string_view kNoRecipientsCaption = ZORVA_TRANSLATE("MessageBox", "ZORVA!");

// "yyyy/mm/dd hh:mm:ss[mmm]" (24 characters, no line end).
std::string FormatTimeStamp(const std::tm& local, int milliseconds);
std::string CurrentTimeStamp();

// The typed text as a one-line HTML fragment, replacing in this order: "&", the double
// quote, "<", ">" with their entities; CR LF, and any other CR or LF, with "<BR>"; TAB
// with four blanks. NUL bytes, which no record can carry, are dropped.
std::string EscapeBody(std::string_view typed);

// A page address as the link carries it: double quote, angle brackets, blanks and control
// characters (line ends included) percent-encoded, everything else as it is.
std::string LinkAddress(std::string_view url);

// With the Insert box ticked and a page title known: `body` followed by
// "<BR><a href ="URL">URL</a>". Characters that cannot stand in the link (double quote,
// angle brackets, blanks and control characters, line ends included) are percent-encoded.
std::string EmbedUrl(std::string body, bool insertTicked, std::string_view url,
                     std::string_view title);

// The record as sent: stamp, an empty recipients line, the user name, body + "<BR>", each
// line ended by LF. Line ends in the user name are dropped so the record keeps its four
// lines.
std::string BuildRecord(std::string_view stamp, std::string_view userName, std::string_view body);

// Steps 1 to 5 of SEND in one: the record of `typed` stamped now.
std::string ComposeRecord(std::string_view typed, bool insertTicked, std::string_view url,
                          std::string_view title, std::string_view userName);

// One entry of the participant list as the list pane shows it.
struct ParticipantEntry {
    bool ticked;
    std::string text;  // optional address, two-character marker, user name
    std::uint32_t addr;
};

class ParticipantList {
  public:
    virtual ~ParticipantList() = default;
    virtual std::size_t Count() const = 0;  // read again after every entry
    virtual ParticipantEntry Entry(std::size_t i) const = 0;
};

class MessageSender {
  public:
    virtual ~MessageSender() = default;
    // 0 when delivered; non-zero when not (the sender has shown its own box then).
    virtual int Send(std::uint32_t addr, const std::string& record) = 0;
};

enum class SendOutcome {
    NoRecipients,      // empty list or nothing ticked: the warning was shown
    OwnEntryTicked,    // the record comes back over the network
    LastSendFailed,    // the last ticked participant was not reached: no own copy
    OwnCopyLogged,     // the own copy with the recipients line was appended
    OwnCopyLogFailed,  // as OwnCopyLogged, but the append failed
};

struct SendReport {
    SendOutcome outcome;
    std::string record;      // the own copy when one was made, else the record as sent
    std::string recipients;  // " name " per addressed participant, in list order
};

// The recipients-line piece of one list entry: the text after its first blank, then a
// blank (nothing when the text has no blank). Line ends are dropped.
std::string RecipientPiece(std::string_view entryText);

// The sends of SEND: each ticked entry in list order gets the record; then the own-copy
// decision, and the append of the own copy to message.txt in `dir`.
SendReport SendComposed(const std::string& record, const ParticipantList& list,
                        MessageSender& sender, std::uint32_t localAddr,
                        const std::filesystem::path& dir = {});

}  // namespace zorva
