#pragma once

// Line-end translation and whole-line reading for the program's text files.
// In memory every line ends with LF; on disk with CR LF, byte for byte as the files have
// always looked. Readers accept CR LF and bare LF.

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace zorva {

// Every LF becomes CR LF (an LF that already follows a CR is not doubled).
std::string ToDiskText(std::string_view memoryText);

// Every CR LF becomes LF; lone CRs and LFs stay.
std::string FromDiskText(std::string_view diskText);

// A field that must stay on one line (user names, list entries): every CR and LF becomes
// a blank, so a hostile or careless name can never break the framing of a file.
std::string SingleLineField(std::string_view text);

// Reads a file whole as it is on disk. Missing file: empty text and an error.
std::string ReadFileBytes(const std::filesystem::path& path, std::error_code& error);

// Writes all of `bytes` to the open descriptor, retrying short writes.
std::error_code WriteAll(int fd, std::string_view bytes);

// Whether a replaced file must survive a crash of the machine.
enum class Durability {
    Flushed,     // flushed to disk before and after the rename
    ReadersOnly  // readers see the old or the new file, never a mix; a crash may lose both
};

// Replaces `path` atomically with `bytes`: writes a temporary file beside it and renames it
// over the old file. Flushed, a crash leaves either the old or the new file.
std::error_code ReplaceFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                                      Durability durability = Durability::Flushed);

// Puts the file `temp` in the place of `path` as a rename over it does (readers see the old
// file or the new one, and whoever has the old one open goes on reading it whole), and
// gives the file it replaced, held open without a name (nothing when there was none). Its
// storage is freed when the last hold goes, which can wait for the disk (a file system that
// discards freed blocks waits for the discard): whoever keeps the hold decides when that
// wait comes. Where the file system can, the two files are exchanged and the old one's name
// removed: a rename over an existing file makes ext4 start writing the new one out to the
// disk inside the rename. On an error nothing has moved.
std::error_code MoveIntoPlace(const std::filesystem::path& temp, const std::filesystem::path& path,
                              std::shared_ptr<const void>& replaced);

// Reads a text file one line at a time, of any length. A line is returned without its
// line end; `terminated` tells whether it ended with LF (CR LF counts as one LF). The
// reader takes the file's bytes in large blocks of its own, so once it has begun, nothing
// else may read from or move in the same file.
class LineReader {
  public:
    explicit LineReader(std::FILE* file) : file_(file) {}

    // False at the end of the file when no byte was left.
    bool ReadLine(std::string& line, bool& terminated) {
        return ReadLine(line, terminated, std::string::npos, nullptr);
    }
    // As above, but keeps at most `keep` bytes of the line and passes over the rest up to
    // its line end without holding it; `cut` (when given) tells whether bytes were left.
    bool ReadLine(std::string& line, bool& terminated, std::size_t keep, bool* cut);
    bool AtEnd();

  private:
    bool Fill();  // false at the end of the file or on an error

    std::FILE* file_;
    std::unique_ptr<char[]> buffer_;
    std::size_t length_ = 0;  // bytes in buffer_
    std::size_t at_ = 0;      // next unread byte of buffer_
};

}  // namespace zorva
