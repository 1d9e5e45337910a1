/*
 * Turns the options dialog's raw text and flags into checked values and then into a list of
 * changes, without touching a widget or a live object. FillOptions prepares the values,
 * ValidateOptions judges the count first and the name second, and ApplyOptions compares the result
 * with the current state so that an unchanged name or address setting asks for nothing. The wire
 * check, the counter and the final cut all measure the name after its line ends are dropped, so
 * they work on the same text.
 */
#include "dialogs/OptionsLogic.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <initializer_list>

#include "app/Utf8.h"
#include "net/packet/PeerNode.h"
#include "res/StringTable.h"

namespace zorva {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

bool IsSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The number check of the count box: blanks and tabs around one decimal integer with an
// optional sign. A text that reads as 0 must begin with the digit 0, so "+0", "-0" and
// text without digits fail. Too large numbers saturate and then fail the range check.
std::optional<int> ParseCount(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) {
        ++i;
    }
    // Taken before line breaks and the sign are skipped, to tell a typed zero from a text without
    // digits: "0" gives '0' and goes on to the range check, "abc" gives 'a' and is refused below.
    const char first = i < text.size() ? text[i] : '\0';
    while (i < text.size() && IsSpace(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    std::int64_t value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        // The cap of 2147483648 keeps the next multiplication by ten far inside 64 bits and still
        // lets INT_MIN through. "99999999999" stops there and is clamped to 2147483647 below.
        value = std::min<std::int64_t>(value * 10 + (text[i] - '0'),
                                       static_cast<std::int64_t>(INT_MAX) + 1);
        ++i;
    }
    value = negative ? -value : value;
    value = std::clamp<std::int64_t>(value, INT_MIN, INT_MAX);
    if (value == 0 && first != '0') {
        return std::nullopt;
    }
    while (i < text.size() && IsBlank(text[i])) {
        ++i;
    }
    // The digit loop stops at the first other character, so "12a" and "1.5" end up here with text
    // left over.
    if (i != text.size()) {
        return std::nullopt;
    }
    return static_cast<int>(value);
}

// Counts characters, not bytes: a three-byte kana adds 1 while i moves on by 3.
std::size_t CharacterCount(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++count) {
        // The shortest prefix that is not cut inside a sequence is one character.
        std::size_t length = 1;
        while (Utf8PrefixLength(text.substr(i), length) == 0) {
            ++length;
        }
        i += length;
    }
    return count;
}

std::string_view EncodingLabel(WireEncoding encoding) {
    return encoding == WireEncoding::Cp932 ? res::kEncodingNameCp932 : res::kEncodingNameUtf8;
}

std::string WithoutLineEnds(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c != '\r' && c != '\n') {
            out.push_back(c);
        }
    }
    return out;
}

}  // namespace

// The name's encoding, notify, tray and language keep their defaults here; a caller with other
// live values has to set them afterwards.
OptionsValues FillOptions(int nView, const std::string& userName, bool autoView, bool viewIp) {
    OptionsValues v;
    if (nView == -1) {
        v.showAll = true;
        v.showCount = 1;
    } else {
        v.showCount = nView;
    }
    v.name = userName;
    v.autoMove = autoView;
    v.showIp = viewIp;
    return v;
}

std::optional<OptionsError> ValidateOptions(std::string_view countText, std::string_view name,
                                            int* countOut) {
    // Text beyond the limit is ignored, not refused: "5", 30 blanks and an "x" read as 5.
    const std::optional<int> count =
        ParseCount(countText.substr(0, Utf8PrefixLength(countText, kCountTextMax)));
    if (!count) {
        return OptionsError{kNotAnIntegerText, OptionsError::Count};
    }
    if (*count < kMinShowCount || *count > kMaxShowCount) {
        return OptionsError{MessageText(kCountRangeText, {std::to_string(kMinShowCount),
                                                          std::to_string(kMaxShowCount)}),
                            OptionsError::Count};
    }
    if (CharacterCount(name) > kMaxNameChars) {
        return OptionsError{MessageText(kNameTooLongText, {std::to_string(kMaxNameChars)}),
                            OptionsError::Name};
    }
    if (countOut != nullptr) {
        *countOut = *count;
    }
    return std::nullopt;
}

std::optional<OptionsError> ValidateOptions(std::string_view countText, std::string_view name,
                                            int* countOut, WireEncoding nameEncoding,
                                            std::string_view currentName) {
    // The count goes to a local first, so *countOut stays untouched when the wire check below
    // fails.
    int count = 0;
    if (auto error = ValidateOptions(countText, name, &count)) {
        return error;
    }
    // A name left as it was skips this check, so one that is already too long does not block OK.
    if (name != currentName && !NameFitsWire(name, nameEncoding)) {
        MessageText message(res::kNameTooLongForWire, {std::string(EncodingLabel(nameEncoding)),
                                                       std::to_string(kUserNameMax)});
        return OptionsError{std::move(message.TranslateArgument(0)), OptionsError::Name};
    }
    if (countOut != nullptr) {
        *countOut = count;
    }
    return std::nullopt;
}

// In UTF-8, 21 kana of three bytes take exactly 63 bytes and fit; a 22nd makes 66 and does not.
bool NameFitsWire(std::string_view name, WireEncoding encoding) {
    return WireLength(WithoutLineEnds(name), encoding) <= kUserNameMax;
}

MessageText NameCounterText(std::string_view name, WireEncoding encoding, bool refused) {
    const std::size_t used = WireLength(WithoutLineEnds(name), encoding);
    // Too long wins over refused, so the refused text appears only while the name in the box still
    // fits.
    const std::string_view pattern = used > kUserNameMax ? res::kNameBytesOver
                                     : refused           ? res::kNameBytesRefused
                                                         : res::kNameBytesCounter;
    MessageText text(pattern, {std::to_string(used), std::to_string(kUserNameMax),
                               std::string(EncodingLabel(encoding))});
    text.TranslateArgument(2);
    return text;
}

OptionsApply ApplyOptions(const OptionsValues& v, const std::string& currentUserName,
                          bool currentViewIp) {
    OptionsApply apply{};
    apply.nView = v.showAll ? -1 : v.showCount;
    if (!v.name.empty() && v.name != currentUserName) {
        const std::string single = WithoutLineEnds(v.name);
        // The cut is measured in wire bytes and applies even if the name was never validated: 22
        // three-byte kana in UTF-8 come out as 21.
        std::string name =
            single.substr(0, PrefixFittingWire(single, v.nameEncoding, kUserNameMax));
        // A name made only of line ends is empty by now and must not cause a rename.
        if (!name.empty()) {
            apply.newUserName = std::move(name);
        }
    }
    apply.autoView = v.autoMove;
    // The board is asked for on every OK with auto move ticked, not only when the tick is new.
    apply.showBoard = v.autoMove;
    if (v.showIp != currentViewIp) {
        apply.newViewIp = v.showIp;
    }
    apply.notify = v.notify;
    apply.tray = v.tray;
    apply.language = v.language;
    return apply;
}

}  // namespace zorva
