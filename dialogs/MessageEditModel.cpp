#include "dialogs/MessageEditModel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <utility>

#include "store/DataFiles.h"
#include "store/LogSnapshot.h"
#include "store/MessageLog.h"
#include "store/TextFile.h"

namespace zorva {

namespace {

// The first bytes of an open file (at most 4 KiB, and at most `size`), read without moving
// its offset.
std::string ReadHead(int fd, std::uint64_t size = 4096) {
    std::string head(static_cast<std::size_t>(std::min<std::uint64_t>(size, 4096)), '\0');
    ssize_t n = 0;
    do {
        n = ::pread(fd, head.data(), head.size(), 0);
    } while (n < 0 && errno == EINTR);
    head.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return head;
}

constexpr std::size_t kCopyBlock = 1 << 20;

std::error_code LastError() {
    return {errno, std::generic_category()};
}

// Closes a descriptor when it goes out of scope.
class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            if (fd_ >= 0) {
                ::close(fd_);
            }
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    int get() const { return fd_; }
    // Closes now and reports a failed close (the last chance to hear of a write error).
    std::error_code Close() {
        const int fd = fd_;
        fd_ = -1;
        if (fd >= 0 && ::close(fd) != 0) {
            return LastError();
        }
        return {};
    }

  private:
    int fd_;
};

// Copies `length` bytes of `in` from `offset` onto the end of what was written to `out`.
std::error_code CopyRange(int in, std::int64_t offset, std::int64_t length, int out) {
    const auto buffer = std::make_unique_for_overwrite<char[]>(kCopyBlock);
    while (length > 0) {
        const std::size_t want = static_cast<std::size_t>(
            std::min<std::int64_t>(length, static_cast<std::int64_t>(kCopyBlock)));
        const ssize_t n = ::pread(in, buffer.get(), want, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return LastError();
        }
        if (n == 0) {
            return std::make_error_code(std::errc::io_error);  // the file shrank under us
        }
        if (const std::error_code error =
                WriteAll(out, std::string_view(buffer.get(), static_cast<std::size_t>(n)))) {
            return error;
        }
        offset += n;
        length -= n;
    }
    return {};
}

void SyncFolder(const std::filesystem::path& dir) {
    Fd folder(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0) {
        ::fsync(folder.get());
    }
}

// The log's text-mode line ends: every LF of the memory text becomes CR LF.
void AppendDiskText(std::string& out, std::string_view memoryText) {
    for (char c : memoryText) {
        if (c == '\n') {
            out.push_back('\r');
        }
        out.push_back(c);
    }
}

}  // namespace

std::string HtmlToText(std::string_view body) {
    std::string out;
    out.reserve(body.size());
    std::size_t i = 0;
    while (i < body.size()) {
        const std::string_view rest = body.substr(i);
        const char c = body[i];
        if (c == '<') {
            const std::size_t close = body.find('>', i);
            if (close != std::string_view::npos) {
                if (rest.starts_with("<BR>") || rest.starts_with("<br>")) {
                    out += "\r\n";
                    i = close + 1;
                    continue;
                }
                if (rest.starts_with("<a href") || rest.starts_with("<A HREF") ||
                    rest.starts_with("</a>") || rest.starts_with("</A>")) {
                    i = close + 1;
                    continue;
                }
            }
        } else if (c == '&') {
            const std::size_t semicolon = body.find(';', i);
            if (semicolon != std::string_view::npos) {
                static constexpr struct {
                    std::string_view entity;
                    char character;
                } kEntities[] = {{"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}};
                bool replaced = false;
                for (const auto& e : kEntities) {
                    if (rest.starts_with(e.entity)) {
                        out.push_back(e.character);
                        i = semicolon + 1;
                        replaced = true;
                        break;
                    }
                }
                if (replaced) {
                    continue;
                }
            }
        }
        out.push_back(c);
        ++i;
    }
    return out;
}

bool MessageEditModel::Load(const std::filesystem::path& dir) {
    m_records.clear();
    m_nLoadedSize = 0;
    m_loadedHead.clear();
    // The log as it stood at one moment: the data files are locked only to note it, so
    // reading a large log keeps no receiver waiting.
    LogSnapshot log(dir);
    std::FILE* stream = log.Stream();
    if (!stream) {
        return false;
    }
    MessageRecordReader reader(stream);
    MessageRecord record;
    while (reader.Next(record)) {
        // Every kept record gets its full four lines, so that a body without its line
        // end (the last record of the file) cannot swallow the next label on rewrite.
        std::string text;
        text.reserve(record.recipients.size() + record.sender.size() + record.body.size() + 3);
        text += record.recipients;
        text += '\n';
        text += record.sender;
        text += '\n';
        text += record.body;
        text += '\n';
        m_records.emplace(std::move(record.stamp), std::move(text));  // the first one stays
    }
    m_nLoadedSize = static_cast<std::int64_t>(log.Size());
    m_loadedHead = ReadHead(log.Fd(), log.Size());
    return true;
}

std::vector<std::string> MessageEditModel::Labels() const {
    std::vector<std::string> labels;
    labels.reserve(m_records.size());
    for (const auto& [label, text] : m_records) {
        labels.push_back(label);
    }
    return labels;
}

std::optional<MessageEditModel::Shown> MessageEditModel::Show(const std::string& label) const {
    const auto found = m_records.find(label);
    if (found == m_records.end()) {
        return std::nullopt;
    }
    const std::string_view text = found->second;
    std::string_view parts[3];
    std::size_t start = 0;
    for (std::string_view& part : parts) {
        if (start > text.size()) {
            break;
        }
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        part = text.substr(start, end - start);
        start = end + 1;
    }
    return Shown{std::string(parts[0]), std::string(parts[1]), HtmlToText(parts[2])};
}

void MessageEditModel::Delete(const std::vector<std::string>& labels) {
    for (const std::string& label : labels) {
        m_records.erase(label);
    }
}

std::error_code MessageEditModel::Rewrite(const std::filesystem::path& dir) {
    if (const std::error_code error = PrepareRewrite(dir)) {
        return error;
    }
    return FinishRewrite(dir);
}

struct MessageEditModel::PreparedRewrite {
    Fd scratch;
    Fd newLog;
    std::int64_t written = 0;  // bytes in each of the two
};

MessageEditModel::MessageEditModel() = default;
MessageEditModel::~MessageEditModel() = default;
MessageEditModel::MessageEditModel(MessageEditModel&&) noexcept = default;
MessageEditModel& MessageEditModel::operator=(MessageEditModel&&) noexcept = default;

std::error_code MessageEditModel::PrepareRewrite(const std::filesystem::path& dir) {
    prepared_.reset();
    std::string sorted;
    for (const auto& [label, text] : m_records) {
        AppendDiskText(sorted, label);
        AppendDiskText(sorted, "\n");
        AppendDiskText(sorted, text);
    }
    const std::filesystem::path scratchPath = DataPath(dir, kRewriteScratchName);
    std::filesystem::path newLogPath = DataPath(dir, kMessageLogName);
    newLogPath += ".new";
    // Whatever fails, neither copy is left behind: on a full disk they would hold the room
    // that the next message needs.
    const auto fail = [&](std::error_code error) {
        ::unlink(newLogPath.c_str());
        ::unlink(scratchPath.c_str());
        return error;
    };
    auto prepared = std::make_unique<PreparedRewrite>();
    prepared->scratch =
        Fd(::open(scratchPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (prepared->scratch.get() < 0) {
        return LastError();  // nothing of ours to take away
    }
    if (std::error_code error = WriteAll(prepared->scratch.get(), sorted)) {
        return fail(error);
    }
    prepared->newLog =
        Fd(::open(newLogPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (prepared->newLog.get() < 0) {
        return fail(LastError());
    }
    std::error_code error = WriteAll(prepared->newLog.get(), sorted);
    // On disk now, so that the flush under the lock has only the tail left to write.
    if (!error && ::fsync(prepared->newLog.get()) != 0) {
        error = LastError();
    }
    if (error) {
        return fail(error);
    }
    prepared->written = static_cast<std::int64_t>(sorted.size());
    prepared_ = std::move(prepared);
    return {};
}

std::error_code MessageEditModel::FinishRewrite(const std::filesystem::path& dir) {
    if (!prepared_) {
        return std::make_error_code(std::errc::invalid_argument);
    }
    const std::unique_ptr<PreparedRewrite> prepared = std::move(prepared_);
    const std::filesystem::path logPath = DataPath(dir, kMessageLogName);
    const std::filesystem::path scratchPath = DataPath(dir, kRewriteScratchName);
    std::filesystem::path newLogPath = logPath;
    newLogPath += ".new";
    const auto fail = [&](std::error_code error) {
        ::unlink(newLogPath.c_str());
        ::unlink(scratchPath.c_str());
        return error;
    };

    // Under the lock only what arrived since loading is copied, and the new log replaces
    // the old one: message.txt is at every moment the old log or the new one.
    std::error_code error;
    {
        DataFileLock lock(dir);
        mode_t logMode = 0644;
        Fd log(::open(logPath.c_str(), O_RDONLY | O_CLOEXEC));
        if (log.get() < 0 && errno != ENOENT) {
            return fail(LastError());
        }
        if (log.get() >= 0) {
            struct stat info {};
            if (::fstat(log.get(), &info) != 0) {
                return fail(LastError());
            }
            logMode = info.st_mode & 07777;
            const auto size = static_cast<std::int64_t>(info.st_size);
            // A log that is shorter or begins differently was rotated (or replaced) since
            // loading: the loaded records are in the archive, and everything it holds now
            // arrived later, so all of it is carried over.
            const bool sameLog =
                size >= m_nLoadedSize && ReadHead(log.get()).starts_with(m_loadedHead);
            const std::int64_t from = sameLog ? m_nLoadedSize : 0;
            if (size > from) {
                error = CopyRange(log.get(), from, size - from, prepared->scratch.get());
                if (!error) {
                    error = CopyRange(log.get(), from, size - from, prepared->newLog.get());
                }
            }
        }
        if (!error && ::fchmod(prepared->newLog.get(), logMode) != 0) {
            error = LastError();
        }
        if (!error && ::fsync(prepared->newLog.get()) != 0) {
            error = LastError();
        }
        if (const std::error_code closeError = prepared->newLog.Close(); !error) {
            error = closeError;
        }
        if (!error && ::rename(newLogPath.c_str(), logPath.c_str()) != 0) {
            error = LastError();
        }
    }
    if (const std::error_code closeError = prepared->scratch.Close(); !error) {
        error = closeError;
    }
    if (error) {
        return fail(error);
    }
    SyncFolder(dir);
    return {};
}

}  // namespace zorva
