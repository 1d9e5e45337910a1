#pragma once

// A text for the user that may carry arguments: its source as written in the program, with
// %1 to %9 standing for the arguments, and the text made from them. The window translates
// the source and fills the arguments in again; everything else (standard error, logs,
// tests) reads the text as made here.

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace zorva {

// `pattern` with every %1 to %9 replaced by the argument of that number, in one pass (an
// argument that itself holds "%1" stays as it is). A % not followed by the number of a
// given argument is kept.
std::string FillArguments(std::string_view pattern, const std::vector<std::string>& args);

class MessageText {
  public:
    // A fixed text: the source is the text.
    MessageText(const char* text) : MessageText(std::string_view(text)) {}
    MessageText(std::string_view text) : source_(text), text_(text) {}
    MessageText(std::string text) : source_(text), text_(std::move(text)) {}
    MessageText(std::string_view source, std::vector<std::string> args)
        : source_(source), args_(std::move(args)), text_(FillArguments(source_, args_)) {}

    const std::string& Text() const { return text_; }
    const std::string& Source() const { return source_; }
    const std::vector<std::string>& Args() const { return args_; }

    // Marks argument `index` (0 for %1) as a window text itself, which the window translates
    // in the message's context before it fills it in (a name such as "シフトJIS").
    MessageText& TranslateArgument(std::size_t index) {
        translatedArgs_.push_back(index);
        return *this;
    }
    bool IsTranslatedArgument(std::size_t index) const {
        for (std::size_t i : translatedArgs_) {
            if (i == index) {
                return true;
            }
        }
        return false;
    }
    operator std::string_view() const { return text_; }

    friend bool operator==(const MessageText& a, std::string_view b) { return a.text_ == b; }

  private:
    std::string source_;
    std::vector<std::string> args_;
    std::string text_;
    std::vector<std::size_t> translatedArgs_;
};

std::ostream& operator<<(std::ostream& out, const MessageText& text);

}  // namespace zorva
