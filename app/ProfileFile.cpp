/*
 * Finds or sets one value in profile text and wraps both in file access. FindProfileValue and
 * SetProfileValue walk the same SplitLines result and sort lines with the same SectionName and
 * KeyOf, so the line that is replaced is the one that would be read. A change to how lines are
 * recognized must therefore stay in these shared helpers. Lines travel as views into the caller's
 * text and are copied only when a result is built.
 */
#include "app/ProfileFile.h"

#include <cctype>
#include <climits>
#include <cstdint>
#include <vector>

#include "store/TextFile.h"

namespace zorva {

namespace {

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    // The casts matter: std::tolower is undefined for a negative char, which a byte above 127 can
    // be.
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
        s.remove_suffix(1);
    }
    return s;
}

// The views point into `text`, which must outlive them. A final line end opens no further line:
// "a\n" gives one line, "a\n\nb" gives three, and empty text gives none.
std::vector<std::string_view> SplitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// Section name of a "[name]" line, or nothing when the line is no section header.
std::optional<std::string_view> SectionName(std::string_view line) {
    line = Trim(line);
    if (line.size() < 2 || line.front() != '[') {
        return std::nullopt;
    }
    const std::size_t close = line.find(']');
    if (close == std::string_view::npos) {
        return std::nullopt;
    }
    // Whatever follows the first ']' is ignored, and blanks inside the brackets are dropped, so "[
    // Zorva ] x" names "Zorva". "[]" is a header with an empty name.
    return Trim(line.substr(1, close - 1));
}

// Key of a "key=value" line, or nothing.
std::optional<std::string_view> KeyOf(std::string_view line, std::string_view* value) {
    // The first '=' splits the line, so "a=b=c" has the key "a" and the value "b=c".
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view key = Trim(line.substr(0, eq));
    // A line such as "; language=ja" is a comment, and "=x" has no key; neither can match.
    if (key.empty() || key.front() == ';') {
        return std::nullopt;
    }
    if (value != nullptr) {
        *value = Trim(line.substr(eq + 1));
    }
    return key;
}

}  // namespace

std::optional<std::string> FindProfileValue(std::string_view text, std::string_view section,
                                            std::string_view key) {
    // Only the first section of that name counts, for reading as for writing.
    bool inSection = false;
    bool seen = false;
    for (std::string_view line : SplitLines(text)) {
        // Headers are tested before keys, so a line such as "[a]=1" starts a section and is not
        // read as a key.
        if (auto name = SectionName(line)) {
            // Once `seen` is set, a second header of the same name gives false here, and its keys
            // are passed over.
            inSection = !seen && EqualsNoCase(*name, section);
            seen = seen || inSection;
            continue;
        }
        if (!inSection) {
            continue;
        }
        std::string_view value;
        if (auto k = KeyOf(line, &value); k && EqualsNoCase(*k, key)) {
            // The length test keeps a lone quote from counting as both ends. A value of "" comes
            // back as an empty string, which differs from the nothing returned for a missing key.
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
                value = value.substr(1, value.size() - 2);
            }
            return std::string(value);
        }
    }
    return std::nullopt;
}

// Copies the lines to `out`, swapping the first matching key line for a new one, or adds the key
// afterwards when no line matched. The new line takes the caller's spelling of the key and the
// bare value; old blanks and quotes on that line are lost. The lines are joined with LF, so CR LF
// ends become LF and a last line without an end gets one.
std::string SetProfileValue(std::string_view text, std::string_view section, std::string_view key,
                            std::string_view value) {
    const std::vector<std::string_view> lines = SplitLines(text);
    std::string newLine = std::string(key) + "=" + std::string(value);
    std::vector<std::string> out;
    out.reserve(lines.size() + 2);
    bool inSection = false;
    bool sectionSeen = false;
    bool done = false;
    std::size_t insertAt = 0;  // after the last non-empty line of the section
    for (std::string_view line : lines) {
        if (auto name = SectionName(line)) {
            // Also ends the section at the next header, so a key of the same name further down is
            // left alone.
            inSection = !sectionSeen && EqualsNoCase(*name, section);
            if (inSection) {
                sectionSeen = true;
                out.emplace_back(line);
                insertAt = out.size();
                continue;
            }
        } else if (inSection && !done) {
            if (auto k = KeyOf(line, nullptr); k && EqualsNoCase(*k, key)) {
                out.push_back(newLine);
                // From here on the section's remaining lines are copied as they are, a repeated
                // key included; reading stops at the first one anyway.
                done = true;
                continue;
            }
            if (!Trim(line).empty()) {
                out.emplace_back(line);
                insertAt = out.size();
                continue;
            }
        }
        out.emplace_back(line);
    }
    if (!done) {
        if (sectionSeen) {
            // Keeps the blank lines before the next header below the new key. For "[A]", "x=1",
            // "", "[B]" insertAt is 2, so the key lands right after "x=1". In a section without
            // lines it lands right after the header.
            out.insert(out.begin() + static_cast<std::ptrdiff_t>(insertAt), newLine);
        } else {
            out.push_back("[" + std::string(section) + "]");
            out.push_back(newLine);
        }
    }
    std::string result;
    for (const std::string& line : out) {
        result += line;
        result += '\n';
    }
    return result;
}

// Reads as far as the digits go: "12abc" gives 12, while "-" and "abc" give 0. Numbers out of
// range are held at the limits of int.
int ParseProfileInt(std::string_view value) {
    std::size_t i = 0;
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) {
        ++i;
    }
    bool negative = false;
    if (i < value.size() && (value[i] == '-' || value[i] == '+')) {
        negative = value[i] == '-';
        ++i;
    }
    std::int64_t n = 0;
    while (i < value.size() && value[i] >= '0' && value[i] <= '9') {
        n = n * 10 + (value[i] - '0');
        // Capping in every round keeps n * 10 far inside 64 bits however many digits follow. The
        // cap is one above INT_MAX so that "-2147483648" can still reach INT_MIN.
        if (n > static_cast<std::int64_t>(INT_MAX) + 1) {
            n = static_cast<std::int64_t>(INT_MAX) + 1;
        }
        ++i;
    }
    if (negative) {
        n = -n;
    }
    // Only a positive number can still be one too large here: 2147483648 becomes 2147483647.
    if (n > INT_MAX) {
        n = INT_MAX;
    }
    return static_cast<int>(n);
}

std::optional<std::string> ReadProfileValue(const std::filesystem::path& file,
                                            std::string_view section, std::string_view key) {
    std::error_code error;
    const std::string text = ReadFileBytes(file, error);
    // The caller gets the same answer for a file that cannot be read as for a missing key.
    if (error) {
        return std::nullopt;
    }
    return FindProfileValue(text, section, key);
}

std::error_code WriteProfileValue(const std::filesystem::path& file, std::string_view section,
                                  std::string_view key, std::string_view value) {
    std::error_code error;
    const std::string text = FromDiskText(ReadFileBytes(file, error));
    return ReplaceFileAtomically(file, ToDiskText(SetProfileValue(text, section, key, value)));
}

}  // namespace zorva
