/*
 * Splits a received body into message records and writes them out in the four-line form of the
 * log. Frame() decides between the two framings, counts the records and picks out the first
 * sender; WriteTo() later walks the same text again. Both use RecordLines with the same settings,
 * so what was counted is what gets written. Only views of the text are kept in between, and the
 * conversion happens piece by piece on the way to the sink.
 */
#include "store/ReceivedRecords.h"

#include <cstring>

namespace zorva {

namespace {

// The place of a line in its record.
enum class Role { Stamp, Recipients, Sender, Body, BodyMore };

// The lines of a body, each without its line end (LF, or CR LF), with their roles.
class RecordLines {
  public:
    // The text must end with LF and `lines` must be its true line count; Frame() checks the first
    // and counts the second before any walk.
    RecordLines(std::string_view text, bool stamped, std::size_t lines)
        : text_(text), stamped_(stamped), lines_(lines) {}

    bool Next(std::string_view& line, Role& role) {
        if (pos_ >= text_.size()) {
            return false;
        }
        const std::size_t lf = text_.find('\n', pos_);  // the text ends with LF
        line = text_.substr(pos_, lf - pos_);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        pos_ = lf + 1;
        ++index_;
        // The role is settled before previousEndsInBreak_ is updated, because RoleOf needs to know
        // how the line before this one ended.
        role = RoleOf(line);
        previousEndsInBreak_ = line.ends_with("<BR>");
        return true;
    }

  private:
    Role RoleOf(std::string_view line) {
        if (!stamped_) {
            return static_cast<Role>((index_ - 1) % 4);
        }
        const std::size_t place = index_ - recordStart_;
        if (place < 3) {
            return static_cast<Role>(place);
        }
        if (place == 3) {
            return Role::Body;
        }
        if (previousEndsInBreak_ && index_ + 3 <= lines_ && IsTimeStampLine(line)) {
            recordStart_ = index_;
            return Role::Stamp;
        }
        return Role::BodyMore;
    }

    std::string_view text_;
    bool stamped_;
    std::size_t lines_;
    std::size_t pos_ = 0;
    std::size_t index_ = 0;        // of the line last read, from 1
    std::size_t recordStart_ = 1;  // index of the current record's first line
    bool previousEndsInBreak_ = false;
};

// Puts `line` with each lone CR written as `instead`.
void PutReplacingCr(TextSink& sink, std::string_view line, std::string_view instead) {
    // "a\rb" goes out as "a", the replacement and "b". RecordLines strips just one CR before an
    // LF, so in "a\r\r\n" the first CR counts as a lone one and is replaced here.
    for (;;) {
        const std::size_t cr = line.find('\r');
        if (cr == std::string_view::npos) {
            if (!line.empty()) {
                sink.Put(line);
            }
            return;
        }
        if (cr > 0) {
            sink.Put(line.substr(0, cr));
        }
        sink.Put(instead);
        line.remove_prefix(cr + 1);
    }
}

class StringSink final : public TextSink {
  public:
    void Put(std::string_view text) override { text_.append(text); }
    std::string text_;
};

}  // namespace

bool IsTimeStampLine(std::string_view line) {
    static constexpr std::string_view kForm = "dddd/dd/dd dd:dd:dd[ddd]";
    // Equal lengths make the indexing below valid. Only the form is compared, not the calendar, so
    // "9999/99/99 99:99:99[999]" passes too.
    if (line.size() != kForm.size()) {
        return false;
    }
    for (std::size_t i = 0; i < kForm.size(); ++i) {
        const bool fits = kForm[i] == 'd' ? line[i] >= '0' && line[i] <= '9' : line[i] == kForm[i];
        if (!fits) {
            return false;
        }
    }
    return true;
}

std::optional<ReceivedRecords> ReceivedRecords::Frame(std::string_view text) {
    if (text.empty() || text.back() != '\n') {
        return std::nullopt;
    }
    std::size_t lines = 0;
    // The final LF guarantees that find succeeds for every line start; after the last line the
    // position equals the text's size and the loop ends.
    for (std::size_t pos = 0; pos < text.size(); pos = text.find('\n', pos) + 1) {
        ++lines;
    }
    std::string_view first = text.substr(0, text.find('\n'));
    if (!first.empty() && first.back() == '\r') {
        first.remove_suffix(1);
    }
    const bool fourLines = !IsTimeStampLine(first);
    // Six lines are accepted when the first is a stamp, the extra two being body text, but refused
    // without one.
    if (lines < 4 || (fourLines && lines % 4 != 0)) {
        return std::nullopt;
    }
    ReceivedRecords records(text, /*stamped=*/!fourLines, lines);
    RecordLines walk(text, records.stamped_, lines);
    std::string_view line;
    Role role;
    std::size_t seen = 0;
    while (walk.Next(line, role)) {
        if (role == Role::Stamp) {
            ++seen;
        } else if (role == Role::Sender && seen == 1) {
            StringSink sender;
            PutReplacingCr(sender, line, " ");
            records.firstSender_ = std::move(sender.text_);
            if (fourLines) {
                break;  // the count is known without walking on
            }
        }
    }
    // With stamps the number of records is known only after the whole walk, since any later line
    // might open one.
    records.count_ = fourLines ? lines / 4 : seen;
    return records;
}

void ReceivedRecords::WriteTo(TextSink& sink) const {
    RecordLines walk(text_, stamped_, lines_);
    std::string_view line;
    Role role;
    // A body's LF is held back until the next stamp or the end, as more pieces may follow. The
    // body lines "hi" and "there<BR>" become the one line "hi<BR>there<BR>".
    bool bodyOpen = false;
    while (walk.Next(line, role)) {
        switch (role) {
            case Role::Stamp:
                if (bodyOpen) {
                    sink.Put("\n");
                    bodyOpen = false;
                }
                PutReplacingCr(sink, line, " ");
                sink.Put("\n");
                break;
            case Role::Recipients:
                sink.Put("\n");  // emptied: only the sender's own copy names recipients
                break;
            case Role::Sender:
                PutReplacingCr(sink, line, " ");
                sink.Put("\n");
                break;
            case Role::Body:
                PutReplacingCr(sink, line, "<BR>");
                bodyOpen = true;
                break;
            case Role::BodyMore:
                sink.Put("<BR>");  // the stray line end before this piece
                PutReplacingCr(sink, line, "<BR>");
                break;
        }
    }
    if (bodyOpen) {
        sink.Put("\n");
    }
}

std::string ReceivedRecords::Text() const {
    StringSink sink;
    WriteTo(sink);
    return std::move(sink.text_);
}

std::error_code AppendReceivedRecords(const ReceivedRecords& records,
                                      const std::filesystem::path& dir,
                                      std::chrono::steady_clock::time_point logBy) {
    // The producer runs before this call returns, so capturing the records by reference is enough.
    return AppendMessageLogFrom([&records](TextSink& sink) { records.WriteTo(sink); }, dir, logBy);
}

}  // namespace zorva
