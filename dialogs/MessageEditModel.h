#pragma once

// What the message edit dialog works on: the log's records keyed by their time stamp,
// deletion by label, and the rewrite that puts the log in order without losing what
// arrived while the dialog was open.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace zorva {

// A stored body as the dialog shows it: "<BR>" and "<br>" become CR LF; the tags
// "<a href...>", "<A HREF...>", "</a>" and "</A>" vanish (their text stays); "&lt;",
// "&gt;", "&amp;" and "&quot;" become their characters. Anything else stays as it is.
std::string HtmlToText(std::string_view body);

class MessageEditModel {
  public:
    struct Shown {
        std::string recipients;
        std::string sender;
        std::string message;  // the body through HtmlToText
    };

    MessageEditModel();
    ~MessageEditModel();
    MessageEditModel(MessageEditModel&&) noexcept;
    MessageEditModel& operator=(MessageEditModel&&) noexcept;

    // Reads message.txt as it stood when loading began. One record per label (line 1); for a label
    // that occurs twice the first record is kept. False when the log cannot be opened:
    // no records, loaded size 0.
    bool Load(const std::filesystem::path& dir = {});

    std::vector<std::string> Labels() const;  // in byte order
    std::optional<Shown> Show(const std::string& label) const;
    void Delete(const std::vector<std::string>& labels);

    // Writes the kept records in label order into "NewMesFile" (which stays), adds every
    // byte appended to message.txt since loading, and replaces message.txt with that
    // whole. When the log was rotated or replaced meanwhile (it is shorter, or no longer
    // begins as it did), everything in it arrived after loading and all of it is carried
    // over. On any error message.txt is left as it was, the scratch copies are removed
    // (they would hold the room of a full disk) and the error is returned.
    //
    // The data files are locked only for a short time whatever the log's size: both
    // copies of the kept records (the scratch file and the new log beside message.txt)
    // are written without the lock; under it only what arrived since loading is added to
    // both and the new log is renamed over message.txt.
    std::error_code Rewrite(const std::filesystem::path& dir = {});

    std::int64_t LoadedSize() const { return m_nLoadedSize; }

  private:
    std::error_code PrepareRewrite(const std::filesystem::path& dir);
    std::error_code FinishRewrite(const std::filesystem::path& dir);

    std::int64_t m_nLoadedSize = 0;
    std::string m_loadedHead;  // the log's first bytes at loading, to notice a rotation
    // label -> lines 2, 3 and 4, each with its LF as read
    std::map<std::string, std::string> m_records;
    struct PreparedRewrite;
    std::unique_ptr<PreparedRewrite> prepared_;  // between the two steps of the rewrite
};

}  // namespace zorva
