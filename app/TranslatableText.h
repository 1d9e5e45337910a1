#pragma once

// Window texts kept by the window-free code. They stay written as the Japanese window
// shows them; ZORVA_TRANSLATE marks each one, with the context the window translates it
// in, for Qt's lupdate, which is told to read the macro as its own QT_TRANSLATE_NOOP
// (gui.cmake). The macro is the text itself, so the marked constants stay constexpr and
// this code never needs Qt. The window looks the text up at run time with
// QCoreApplication::translate and the same context (app/ui/QtText.h).

#define ZORVA_TRANSLATE(context, text) text
// A text with %n that takes the plural the number asks for (lupdate: QT_TRANSLATE_N_NOOP).
#define ZORVA_TRANSLATE_N(context, text) text

namespace zorva::textcontext {

// The contexts of the marked texts. Each literal here is written again in the markers
// (lupdate reads literals only); a text marked with another context stays untranslated,
// which the window's language tests notice.
inline constexpr const char kMainMenu[] = "MainMenu";              // res/MainMenu.h
inline constexpr const char kToolbar[] = "Toolbar";                // tool tips, res/StringTable.h
inline constexpr const char kStatusBar[] = "StatusBar";            // idle text and lock keys
inline constexpr const char kMessageBox[] = "MessageBox";          // texts of ShowMessageBox
inline constexpr const char kOptions[] = "OptionsDialog";          // also res/OptionsDialog.ui
inline constexpr const char kMessageEdit[] = "MessageEditDialog";  // also its .ui
inline constexpr const char kNetDoctor[] = "NetDoctorDialog";
inline constexpr const char kFindBar[] = "FindBar";
inline constexpr const char kBoardPages[] = "BoardPages";  // archives, the board of a page

}  // namespace zorva::textcontext
