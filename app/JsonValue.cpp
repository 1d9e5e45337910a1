/*
 * Parses JSON text into a tree of JsonValue objects by recursive descent and looks members up in
 * it. One parser object serves one text: its methods share a single read position, each consuming
 * what it recognises and handing control to the next by the character found there. A false result
 * from a nested method passes straight up and ends the parse, so the position after a failure is
 * of no use and a partly filled tree never reaches the caller.
 */
#include "app/JsonValue.h"

#include <cstdlib>

namespace zorva {

class JsonParser {
  public:
    JsonParser(std::string_view text, int maxDepth) : text_(text), maxDepth_(maxDepth) {}

    // Blanks may surround the one value, but other text after it fails the parse: "{} x" gives
    // nothing.
    std::optional<JsonValue> ParseWhole() {
        JsonValue value;
        if (!ParseValue(value, 0)) {
            return std::nullopt;
        }
        SkipBlanks();
        if (at_ != text_.size()) {
            return std::nullopt;
        }
        return value;
    }

  private:
    void SkipBlanks() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' ||
                                      text_[at_] == '\n' || text_[at_] == '\r')) {
            ++at_;
        }
    }

    // Blanks are skipped even when c is not found; that does no harm, as they mean nothing between
    // tokens.
    bool Take(char c) {
        SkipBlanks();
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }

    // at_ must not lie beyond the end, or substr throws. A remainder shorter than the word just
    // doesn't match.
    bool TakeWord(std::string_view word) {
        if (text_.substr(at_, word.size()) != word) {
            return false;
        }
        at_ += word.size();
        return true;
    }

    // The outermost value has depth 0. With maxDepth 1, "[1]" parses, while in "[[1]]" the number
    // has depth 2 and fails. The limit bounds the recursion, so deeply nested input can't use up
    // the stack.
    bool ParseValue(JsonValue& out, int depth) {
        if (depth > maxDepth_) {
            return false;
        }
        SkipBlanks();
        if (at_ >= text_.size()) {
            return false;
        }
        const char c = text_[at_];
        if (c == '{') {
            return ParseObject(out, depth);
        }
        if (c == '[') {
            return ParseArray(out, depth);
        }
        if (c == '"') {
            out.kind_ = JsonValue::Kind::String;
            return ParseString(out.string_);
        }
        if (TakeWord("true") || TakeWord("false")) {
            out.kind_ = JsonValue::Kind::Bool;
            // c was read before the word was consumed, so it still tells true from false.
            out.bool_ = c == 't';
            return true;
        }
        if (TakeWord("null")) {
            out.kind_ = JsonValue::Kind::Null;
            return true;
        }
        // Any other character lands here too and fails for want of a digit.
        return ParseNumber(out);
    }

    bool ParseObject(JsonValue& out, int depth) {
        out.kind_ = JsonValue::Kind::Object;
        ++at_;  // '{'
        // An empty object is settled before the loop; inside it a member is required, so the
        // trailing comma in {"a":1,} is an error.
        if (Take('}')) {
            return true;
        }
        do {
            SkipBlanks();
            std::string key;
            // The order matters: ParseString skips one character unseen, so the quote must have
            // been confirmed first.
            if (at_ >= text_.size() || text_[at_] != '"' || !ParseString(key) || !Take(':')) {
                return false;
            }
            JsonValue member;
            if (!ParseValue(member, depth + 1)) {
                return false;
            }
            // A repeated key keeps its first place but takes the last value: {"a":1,"b":2,"a":3}
            // yields a=3, then b=2. Each new key is compared with those already held, so the cost
            // grows with the square of the member count.
            bool replaced = false;
            for (auto& [name, value] : out.members_) {
                if (name == key) {
                    value = std::move(member);
                    replaced = true;
                    break;
                }
            }
            if (!replaced) {
                out.members_.emplace_back(std::move(key), std::move(member));
            }
        } while (Take(','));
        return Take('}');
    }

    bool ParseArray(JsonValue& out, int depth) {
        out.kind_ = JsonValue::Kind::Array;
        ++at_;  // '['
        // As with objects, only "[]" may be empty: in "[1,]" the second ParseValue meets ']' and
        // fails.
        if (Take(']')) {
            return true;
        }
        do {
            JsonValue item;
            if (!ParseValue(item, depth + 1)) {
                return false;
            }
            out.items_.push_back(std::move(item));
        } while (Take(','));
        return Take(']');
    }

    // Writes one code point as one to four bytes, six bits in each byte after the first. 0x20AC
    // takes the third branch: 0xE2, 0x82, 0xAC. The surrogate handling in ParseString keeps cp at
    // or below 0x10FFFF.
    static void AppendUtf8(std::string& out, unsigned long cp) {
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }

    bool ReadHex4(unsigned long* value) {
        // Checked once for all four digits, so the loop can read without further tests.
        if (at_ + 4 > text_.size()) {
            return false;
        }
        *value = 0;
        // Either case is accepted; "00e9" gives 14 * 16 + 9 = 233.
        for (int i = 0; i < 4; ++i) {
            const char h = text_[at_++];
            const int digit = h >= '0' && h <= '9'   ? h - '0'
                              : h >= 'a' && h <= 'f' ? h - 'a' + 10
                              : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                                     : -1;
            if (digit < 0) {
                return false;
            }
            *value = *value * 16 + static_cast<unsigned long>(digit);
        }
        return true;
    }

    // Expects at_ on the opening quote and appends the decoded text to out. Success leaves at_
    // just after the closing quote.
    bool ParseString(std::string& out) {
        ++at_;  // '"'
        while (at_ < text_.size()) {
            const char c = text_[at_++];
            if (c == '"') {
                return true;
            }
            // Raw control characters must be escaped in JSON. Without the cast, bytes of UTF-8
            // letters could be negative and would be refused here too.
            if (static_cast<unsigned char>(c) < 0x20) {
                return false;
            }
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            if (at_ >= text_.size()) {
                return false;
            }
            const char e = text_[at_++];
            switch (e) {
                case '"':
                case '\\':
                case '/':
                    out.push_back(e);
                    break;
                case 'b':
                    out.push_back('\b');
                    break;
                case 'f':
                    out.push_back('\f');
                    break;
                case 'n':
                    out.push_back('\n');
                    break;
                case 'r':
                    out.push_back('\r');
                    break;
                case 't':
                    out.push_back('\t');
                    break;
                case 'u': {
                    unsigned long cp = 0;
                    if (!ReadHex4(&cp)) {
                        return false;
                    }
                    if (cp >= 0xD800 && cp < 0xDC00 && text_.substr(at_, 2) == "\\u") {
                        at_ += 2;
                        unsigned long low = 0;
                        if (!ReadHex4(&low) || low < 0xDC00 || low > 0xDFFF) {
                            return false;
                        }
                        // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) +
                        // 0x200 = 0x1F600.
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
                        cp = 0xFFFD;  // a lone surrogate
                    }
                    AppendUtf8(out, cp);
                    break;
                }
                default:
                    return false;
            }
        }
        // The text ended before the closing quote.
        return false;
    }

    // Walks over the number itself before strtod sees it, because strtod would also take forms
    // such as "inf" or "0x10".
    bool ParseNumber(JsonValue& out) {
        const std::size_t start = at_;
        if (at_ < text_.size() && text_[at_] == '-') {
            ++at_;
        }
        // Reports whether at least one digit was consumed, which is why "-", "1." and "1e" all
        // fail.
        const auto digits = [&] {
            const std::size_t from = at_;
            while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
                ++at_;
            }
            return at_ > from;
        };
        if (!digits()) {
            return false;
        }
        if (at_ < text_.size() && text_[at_] == '.') {
            ++at_;
            if (!digits()) {
                return false;
            }
        }
        if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
            ++at_;
            if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) {
                ++at_;
            }
            if (!digits()) {
                return false;
            }
        }
        // strtod needs a terminating zero, which a string_view doesn't promise, hence the copy.
        const std::string number(text_.substr(start, at_ - start));
        out.kind_ = JsonValue::Kind::Number;
        out.number_ = std::strtod(number.c_str(), nullptr);
        return true;
    }

    // Only a view: the text must stay alive while the parser runs.
    std::string_view text_;
    int maxDepth_;
    // Index of the next unread character; it never exceeds text_.size(), which the substr calls
    // rely on.
    std::size_t at_ = 0;
};

// A missing key and a value that is no object both give nullptr. The pointer leads into this
// value's own members, so it is valid only while they stay unchanged.
const JsonValue* JsonValue::Find(std::string_view key) const {
    if (kind_ != Kind::Object) {
        return nullptr;
    }
    for (const auto& [name, value] : members_) {
        if (name == key) {
            return &value;
        }
    }
    return nullptr;
}

// An absent member, one of another kind and an empty string all look the same to the caller; use
// Find to tell them apart.
std::string JsonValue::StringAt(std::string_view key) const {
    const JsonValue* v = Find(key);
    return v != nullptr && v->IsString() ? v->AsString() : std::string();
}

// The result holds copies of its strings, so text may go away once this returns.
std::optional<JsonValue> JsonValue::Parse(std::string_view text, int maxDepth) {
    return JsonParser(text, maxDepth).ParseWhole();
}

}  // namespace zorva
