/*
 * Holds the logic of an options dialog apart from any window: FillOptions turns settings into
 * field values, ValidateOptions checks the typed text, and ApplyOptions turns the values back into
 * settings to change.
 */
#pragma once
// SEAM: stands in for dialogs/OptionsLogic.h until it exists.
#if __has_include("dialogs/OptionsLogic.h")
#include "dialogs/OptionsLogic.h"
#else
#define ZORVA_SEAM_OPTIONS 1
#include <optional>
#include <string>
#include <string_view>
namespace zorva {
struct OptionsValues {
    bool autoMove = false;
    int showCount = 0;
    bool showAll = false;
    std::string name;
    bool showIp = false;
};
OptionsValues FillOptions(int nView, const std::string& userName, bool autoView, bool viewIp);
struct OptionsError {
    std::string message;
    enum Field { Count, Name } field;
};
std::optional<OptionsError> ValidateOptions(std::string_view countText, std::string_view name,
                                            int* countOut);
struct OptionsApply {
    // -1 stands for all records.
    int nView;
    // Empty when the current name is to stay.
    std::optional<std::string> newUserName;
    bool autoView;
    bool showBoard;
    std::optional<bool> newViewIp;
};
OptionsApply ApplyOptions(const OptionsValues& v, const std::string& currentUserName,
                          bool currentViewIp);
}  // namespace zorva
#endif
