#pragma once

// A "textmes" body as the receiver takes it into message.txt: how its lines split into
// message records, and the records as they are logged.
//
// What senders put on the wire: every composer writes one record of four lines ended by
// LF: a time stamp of exactly 24 characters ("2003/05/07 11:49:26[042]"), an empty
// recipients line, the user name, and the body, which always ends in "<BR>". A composer
// that turns only CR LF pairs of the typed text into "<BR>" leaves a lone LF (or a lone
// CR) of pasted text inside the body, so its record can arrive with more than four lines.
// Head lines never hold a line end: the stamp has a fixed form, the recipients line is
// empty and a user name is one line.
//
// The framing rule:
//  1. The body must end with a line end and hold at least four lines; otherwise it is
//     refused. A CR right before an LF is part of that line end.
//  2. When the first line is a time stamp (as every composer writes it), stamp framing: a
//     record begins at the first line and at every later line that is a time stamp, stands
//     at least four lines after the start of the record before it, follows a line ending
//     in "<BR>" (the end of every composed body) and leaves room for three more lines.
//     Each record's first three lines are its head; all lines up to the next record (or
//     the end) are its body, and the line ends between them are stray ones.
//  3. Otherwise every four lines are one record, as the log itself is framed (no composer
//     wrote such a body, so it hides no stray line end); a number of lines that is not a
//     multiple of four is refused.
// So no record that a composer writes is refused or split, stray line ends included; the
// records of a body of composed records, one after the other, stay apart; and the only
// body that could be framed other than its sender meant is one whose typed text holds,
// after a "<BR>" and a stray line end, a line that is itself an exact time stamp.
//
// As logged, each record has exactly four lines: the recipients line is emptied (a record
// from the network is never the sender's own copy, which alone names recipients), each
// stray line end and each lone CR in the body becomes "<BR>", and a lone CR in a head
// line becomes a blank.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "store/MessageLog.h"

namespace zorva {

// True for a line of the composers' time stamp form "dddd/dd/dd dd:dd:dd[ddd]".
bool IsTimeStampLine(std::string_view line);

class ReceivedRecords {
  public:
    // How `text` (the body before its NUL) is framed; nothing when it is refused. Looks at
    // the text, holds no copy of it: the text must outlive the result.
    static std::optional<ReceivedRecords> Frame(std::string_view text);

    std::size_t Count() const { return count_; }
    // The first record's sender line as it is logged.
    const std::string& FirstSender() const { return firstSender_; }

    // Puts the records as they are logged (LF line ends), piece by piece.
    void WriteTo(TextSink& sink) const;
    std::string Text() const;  // the same whole, for small bodies and tests

  private:
    ReceivedRecords(std::string_view text, bool stamped, std::size_t lines)
        : text_(text), stamped_(stamped), lines_(lines) {}

    std::string_view text_;
    bool stamped_ = false;
    std::size_t lines_ = 0;
    std::size_t count_ = 0;
    std::string firstSender_;
};

// Appends the framed records to message.txt (see AppendMessageLog) as a receiver does:
// when the log is not had and written by `logBy`, nothing stays in it and the error is
// std::errc::timed_out.
std::error_code AppendReceivedRecords(const ReceivedRecords& records,
                                      const std::filesystem::path& dir,
                                      std::chrono::steady_clock::time_point logBy);

}  // namespace zorva
