#pragma once

// Messages for the user from code that has no window of its own (network layer, data
// files). The window installs a handler that shows a modal box; the window-free program's
// default handler writes one line on standard error. The call returns when the user has
// dismissed the message.

#include <functional>
#include <string_view>

namespace zorva {

using MessageBoxHandler = std::function<void(std::string_view text, std::string_view caption)>;

void SetMessageBoxHandler(MessageBoxHandler handler);  // empty: back to standard error
void ShowMessageBox(std::string_view text, std::string_view caption);

}  // namespace zorva
