#pragma once

// What the options dialog does besides showing itself: its values filled from the live
// objects, the checks on OK with their messages, and the changes to make after OK.

#include <optional>
#include <string>
#include <string_view>

#include "app/Language.h"
#include "app/MessageText.h"
#include "app/TextEncoding.h"
#include "app/TranslatableText.h"

namespace zorva {

inline constexpr int kMinShowCount = 1;
inline constexpr int kMaxShowCount = 1024;
inline constexpr std::size_t kMaxNameChars = 64;
inline constexpr std::size_t kCountTextMax = 31;

// The messages of OK's checks (context "OptionsDialog"); %1 and %2 are numbers.
inline constexpr std::string_view kNotAnIntegerText =
    ZORVA_TRANSLATE("OptionsDialog", "Please enter an integer.");
inline constexpr std::string_view kCountRangeText =
    ZORVA_TRANSLATE("OptionsDialog", "Please enter an integer between %1 and %2.");
inline constexpr std::string_view kNameTooLongText =
    ZORVA_TRANSLATE("OptionsDialog", "Please enter no more than %1 characters.");

struct OptionsValues {
    bool autoMove = false;
    int showCount = 0;
    bool showAll = false;
    std::string name;
    bool showIp = false;
    bool notify = true;  // desktop notification of new messages
    bool tray = true;    // tray icon with the unread mark
    // The encoding the name goes to the master in (code page 932 keeps 31 kana, UTF-8 21).
    WireEncoding nameEncoding = WireEncoding::Utf8;
    LanguageSetting language = LanguageSetting::Auto;  // used from the next start on
};

// -1 ("show all") opens with show-all ticked and 1 in the count box.
OptionsValues FillOptions(int nView, const std::string& userName, bool autoView, bool viewIp);

struct OptionsError {
    MessageText message;
    enum Field { Count, Name } field;
};

// The checks of OK, in order, stopping at the first failure: the count box (at most 31
// characters read) must hold one decimal integer, blanks and tabs around it allowed,
// between 1 and 1024; the name at most 64 characters. On success *countOut (when given)
// receives the count.
std::optional<OptionsError> ValidateOptions(std::string_view countText, std::string_view name,
                                            int* countOut);

// The same checks, then the wire's limit on a changed name (an unchanged one sends
// nothing new): at most 63 bytes in `nameEncoding`.
std::optional<OptionsError> ValidateOptions(std::string_view countText, std::string_view name,
                                            int* countOut, WireEncoding nameEncoding,
                                            std::string_view currentName);

// Whether `name` fits the wire's 63 bytes in `encoding`.
bool NameFitsWire(std::string_view name, WireEncoding encoding);

// The counter beside the name box, "12/63バイト（シフトJIS）", followed by what is wrong
// when the box has just refused more input (`refused`) or holds more than fits. A text of
// the options dialog (context "OptionsDialog"), the encoding's name translated too.
MessageText NameCounterText(std::string_view name, WireEncoding encoding, bool refused);

struct OptionsApply {
    int nView;                               // -1 for all
    std::optional<std::string> newUserName;  // set: copy into the node and rejoin
    bool autoView;
    bool showBoard;                 // render and show the board now
    std::optional<bool> newViewIp;  // set: change the list pane and reload it
    bool notify;
    bool tray;
    LanguageSetting language;
};

// The changes after OK. A rename only for a non-empty name that differs byte for byte
// from the current one; the new name is without line ends and cut to what fits the wire's
// 63 bytes in v.nameEncoding.
OptionsApply ApplyOptions(const OptionsValues& v, const std::string& currentUserName,
                          bool currentViewIp);

}  // namespace zorva
