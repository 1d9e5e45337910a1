#pragma once

// Line-end translation and whole-line reading for the program's text files.
// In memory every line ends with LF; on disk with CR LF, byte for byte as the files have
// always looked. Readers accept CR LF and bare LF.

#include <cstdio>
#include <filesystem>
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

// Replaces `path` atomically with `bytes`: writes a temporary file beside it, flushes it to
// disk and renames it over the old file, so a crash leaves either the old or the new file.
std::error_code ReplaceFileAtomically(const std::filesystem::path& path, std::string_view bytes);

// Reads a text file one line at a time, of any length. A line is returned without its
// line end; `terminated` tells whether it ended with LF (CR LF counts as one LF).
class LineReader {
  public:
    explicit LineReader(std::FILE* file) : file_(file) {}

    // False at the end of the file when no byte was left.
    bool ReadLine(std::string& line, bool& terminated);
    bool AtEnd();

  private:
    std::FILE* file_;
};

}  // namespace zorva
