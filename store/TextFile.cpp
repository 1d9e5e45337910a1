/*
 * Converts text between LF and CR LF line ends, writes and replaces files, and reads lines from a
 * stdio stream. ReplaceFileAtomically and MoveIntoPlace both finish a new file under another name
 * and then switch names, so a reader opening the path meets the old content or the new, never a
 * mixture. LineReader reads in blocks and keeps the unread rest between calls, so nothing else
 * should read from its stream meanwhile.
 */
#include "store/TextFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace zorva {

std::string ToDiskText(std::string_view memoryText) {
    std::string out;
    out.reserve(memoryText.size() + memoryText.size() / 16 + 4);
    for (std::size_t i = 0; i < memoryText.size(); ++i) {
        const char c = memoryText[i];
        // "a\nb\r\n" becomes "a\r\nb\r\n": an LF that already has its CR is left as it is.
        if (c == '\n' && (i == 0 || memoryText[i - 1] != '\r')) {
            out.push_back('\r');
        }
        out.push_back(c);
    }
    return out;
}

std::string FromDiskText(std::string_view diskText) {
    std::string out;
    out.reserve(diskText.size());
    for (std::size_t i = 0; i < diskText.size(); ++i) {
        // Only a CR directly before an LF is dropped; a lone CR, even as the last byte, stays in
        // the text.
        if (diskText[i] == '\r' && i + 1 < diskText.size() && diskText[i + 1] == '\n') {
            continue;
        }
        out.push_back(diskText[i]);
    }
    return out;
}

// Each CR and each LF becomes its own blank, so the length stays the same and a CR LF turns into
// two blanks.
std::string SingleLineField(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c == '\r' || c == '\n') {
            c = ' ';
        }
    }
    return out;
}

std::string ReadFileBytes(const std::filesystem::path& path, std::error_code& error) {
    error.clear();
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = std::make_error_code(std::errc::no_such_file_or_directory);
        return {};
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::error_code WriteAll(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return {errno, std::generic_category()};
        }
        // A write may take fewer bytes than offered; the loop goes on from there. When it fails
        // later, the bytes already written stay in the file, and undoing them is up to the caller.
        done += static_cast<std::size_t>(n);
    }
    return {};
}

namespace {

// A rename changes the directory, not the file, so the directory needs its own fsync for the new
// name to last over a crash. This is best effort: a failure is not reported.
void SyncDirectoryOf(const std::filesystem::path& path) {
    std::filesystem::path dir = path.parent_path();
    if (dir.empty()) {
        dir = ".";
    }
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

std::error_code ReplaceFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                                      Durability durability) {
    const bool flush = durability == Durability::Flushed;
    std::filesystem::path temp = path;
    // The temporary file lies next to the target, hence in the same directory, where a rename can
    // replace the target in one step.
    temp += ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return {errno, std::generic_category()};
    }
    std::error_code error = WriteAll(fd, bytes);
    // The content must reach the disk before the rename; otherwise a crash could leave the final
    // name on a file whose bytes were never stored.
    if (!error && flush && ::fsync(fd) != 0) {
        error = {errno, std::generic_category()};
    }
    if (::close(fd) != 0 && !error) {
        error = {errno, std::generic_category()};
    }
    if (!error && ::rename(temp.c_str(), path.c_str()) != 0) {
        error = {errno, std::generic_category()};
    }
    if (error) {
        ::unlink(temp.c_str());
        return error;
    }
    if (flush) {
        SyncDirectoryOf(path);
    }
    return {};
}

std::error_code MoveIntoPlace(const std::filesystem::path& temp, const std::filesystem::path& path,
                              std::shared_ptr<const void>& replaced) {
    replaced.reset();
    std::shared_ptr<std::FILE> old;
    // The old file has to be opened before the switch, since afterwards the path leads to the new
    // one. While the caller holds `replaced`, the old content stays readable and its disk space is
    // not yet freed.
    if (std::FILE* file = std::fopen(path.c_str(), "rbe")) {  // "e": not inherited by children
        old.reset(file, &std::fclose);
    }
    struct stat oldStat {};
    // An exchange would also swap the new file with a directory. Anything but a regular file
    // therefore goes to the plain rename, as does a file system that cannot exchange.
    const bool regular =
        old && ::fstat(::fileno(old.get()), &oldStat) == 0 && S_ISREG(oldStat.st_mode);
    if (regular &&
        ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0) {
        ::unlink(temp.c_str());  // the old file, held open
    } else if (::rename(temp.c_str(), path.c_str()) != 0) {
        return {errno, std::generic_category()};
    }
    replaced = std::move(old);
    return {};
}

bool LineReader::Fill() {
    constexpr std::size_t kBlock = 64 * 1024;
    if (!buffer_) {
        buffer_ = std::make_unique_for_overwrite<char[]>(kBlock);
    }
    // End of file and a read error both give a length of 0 here, so callers see either one as the
    // end.
    length_ = std::fread(buffer_.get(), 1, kBlock, file_);
    at_ = 0;
    return length_ > 0;
}

bool LineReader::ReadLine(std::string& line, bool& terminated, std::size_t keep, bool* cut) {
    line.clear();
    terminated = false;
    bool any = false;
    // With `keep` at 5, "hello\r\n" is held as "hello\r", loses its CR and is not cut. "hello!\n"
    // is held as six bytes, then shortened to "hello" and reported as cut.
    bool dropped = false;
    // One byte more is held, so that the CR of a CR LF right at the limit is no cut.
    const std::size_t hold = keep == std::string::npos ? keep : keep + 1;
    for (;;) {
        if (at_ >= length_ && !Fill()) {
            break;
        }
        // This tells an empty line, which returns true, from the end of the file, which returns
        // false.
        any = true;
        const char* start = buffer_.get() + at_;
        const std::size_t available = length_ - at_;
        const void* lf = std::memchr(start, '\n', available);
        const std::size_t length =
            lf != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lf) - start)
                          : available;
        // Beyond the limit nothing more is stored, but the position still moves on to the LF,
        // through as many blocks as it takes, so the next call starts at the next line.
        const std::size_t take = line.size() < hold ? std::min(length, hold - line.size()) : 0;
        line.append(start, take);
        dropped = dropped || take < length;
        at_ += length;
        if (lf != nullptr) {
            ++at_;
            terminated = true;
            break;
        }
    }
    // A CR before the LF belongs to the line end.
    if (terminated && !dropped && !line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    if (line.size() > keep) {
        line.resize(keep);
        dropped = true;
    }
    if (cut != nullptr) {
        *cut = dropped;
    }
    return any;
}

bool LineReader::AtEnd() {
    // Finding out may read a block ahead; it stays in the buffer for the next ReadLine.
    return at_ >= length_ && !Fill();
}

}  // namespace zorva
