#pragma once

// Messages for the user from code that has no window of its own (network layer, data
// files). The window installs a handler that shows a modal box; the window-free program's
// default handler writes one line on standard error. The call returns when the user has
// dismissed the message.
//
// Texts and captions are written as the Japanese window shows them and marked for
// translation in context "MessageBox" (app/TranslatableText.h); the window's handler
// translates them, the line on standard error never is.

#include <functional>
#include <string_view>

#include "app/MessageText.h"

namespace zorva {

using MessageBoxHandler = std::function<void(const MessageText& text, std::string_view caption)>;

void SetMessageBoxHandler(MessageBoxHandler handler);  // empty: back to standard error
void ShowMessageBox(const MessageText& text, std::string_view caption);

}  // namespace zorva
