# The desktop window (Qt 6 Widgets and WebEngine). Included by the top CMakeLists.txt when
# Qt 6 is found. Builds the `zorva` executable: with no mode argument it starts the window,
# the window-free modes (--headless, send, --version, --has-window) work as without it.

find_package(Qt6 6.2 REQUIRED COMPONENTS Widgets WebEngineWidgets PrintSupport DBus Test
  LinguistTools)
find_package(X11 QUIET)

qt6_wrap_ui(ZORVA_UI_HEADERS
  res/QuorlEdit.ui res/AboutBox.ui res/MessageEditDialog.ui res/OptionsDialog.ui)

file(GLOB ZORVA_GUI_SOURCES CONFIGURE_DEPENDS
  app/ui/*.cpp panes/ui/*.cpp frame/ui/*.cpp dialogs/ui/*.cpp)
list(FILTER ZORVA_GUI_SOURCES EXCLUDE REGEX ".*/app/ui/main\\.cpp$")

add_library(zorva_gui STATIC ${ZORVA_GUI_SOURCES} ${ZORVA_UI_HEADERS})
set_target_properties(zorva_gui PROPERTIES AUTOMOC ON)
target_include_directories(zorva_gui PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR})
target_link_libraries(zorva_gui PUBLIC
  zorva_core Qt6::Widgets Qt6::WebEngineWidgets Qt6::PrintSupport Qt6::DBus)
if(X11_FOUND AND X11_Xkb_FOUND)
  target_compile_definitions(zorva_gui PRIVATE ZORVA_HAVE_XKB)
  target_link_libraries(zorva_gui PRIVATE X11::X11)
endif()

file(GLOB ZORVA_PICTURES CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}
  ${CMAKE_SOURCE_DIR}/res/pictures/*.png)
if(ZORVA_PICTURES)
  qt_add_resources(zorva_gui zorva_pictures PREFIX / BASE res FILES ${ZORVA_PICTURES})
endif()

# The window's English: res/translations/zorva_en.ts, compiled by lrelease and embedded as
# :/i18n/zorva_en.qm. lupdate finds the texts in the window code (tr, translate), in the
# .ui files and in the window-free code, which marks them with ZORVA_TRANSLATE
# (app/TranslatableText.h). `cmake --build build --target update_translations` brings new
# texts into the .ts file; translate them there (Qt Linguist or by hand).
file(GLOB ZORVA_TRANSLATED_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/res/*.h ${CMAKE_SOURCE_DIR}/res/*.ui
  ${CMAKE_SOURCE_DIR}/app/*.h ${CMAKE_SOURCE_DIR}/app/*.cpp
  ${CMAKE_SOURCE_DIR}/net/*.h ${CMAKE_SOURCE_DIR}/net/*.cpp
  ${CMAKE_SOURCE_DIR}/net/packet/*.h ${CMAKE_SOURCE_DIR}/net/packet/*.cpp
  ${CMAKE_SOURCE_DIR}/store/*.h ${CMAKE_SOURCE_DIR}/store/*.cpp
  ${CMAKE_SOURCE_DIR}/panes/*.h ${CMAKE_SOURCE_DIR}/panes/*.cpp
  ${CMAKE_SOURCE_DIR}/frame/*.h ${CMAKE_SOURCE_DIR}/frame/*.cpp
  ${CMAKE_SOURCE_DIR}/dialogs/*.h ${CMAKE_SOURCE_DIR}/dialogs/*.cpp
  ${CMAKE_SOURCE_DIR}/app/ui/*.h ${CMAKE_SOURCE_DIR}/app/ui/*.cpp
  ${CMAKE_SOURCE_DIR}/panes/ui/*.h ${CMAKE_SOURCE_DIR}/panes/ui/*.cpp
  ${CMAKE_SOURCE_DIR}/frame/ui/*.h ${CMAKE_SOURCE_DIR}/frame/ui/*.cpp
  ${CMAKE_SOURCE_DIR}/dialogs/ui/*.h ${CMAKE_SOURCE_DIR}/dialogs/ui/*.cpp)
set(ZORVA_TRANSLATION_FILE ${CMAKE_SOURCE_DIR}/res/translations/zorva_en.ts)
set(ZORVA_LUPDATE_OPTIONS
  -tr-function-alias QT_TRANSLATE_NOOP+=ZORVA_TRANSLATE
  -tr-function-alias QT_TRANSLATE_N_NOOP+=ZORVA_TRANSLATE_N
  -source-language ja_JP -locations none -no-obsolete -silent)
qt_add_translations(zorva_gui
  TS_FILES ${ZORVA_TRANSLATION_FILE}
  SOURCES ${ZORVA_TRANSLATED_SOURCES}
  LUPDATE_OPTIONS ${ZORVA_LUPDATE_OPTIONS}
  LRELEASE_OPTIONS -silent)
# The test that the .ts file holds every text of the sources runs lupdate the same way.
set(ZORVA_TRANSLATED_SOURCES_FILE ${CMAKE_BINARY_DIR}/translated-sources.txt)
set(ZORVA_LUPDATE_OPTIONS_FILE ${CMAKE_BINARY_DIR}/lupdate-options.txt)
file(GENERATE OUTPUT ${ZORVA_TRANSLATED_SOURCES_FILE}
  CONTENT "$<JOIN:${ZORVA_TRANSLATED_SOURCES},\n>\n")
file(GENERATE OUTPUT ${ZORVA_LUPDATE_OPTIONS_FILE}
  CONTENT "$<JOIN:${ZORVA_LUPDATE_OPTIONS},\n>\n")

add_executable(zorva app/ui/main.cpp)
target_link_libraries(zorva PRIVATE zorva_gui)

# The window-free program: `zorva --headless` and `zorva send` run in it, without the
# window's libraries in memory.
add_executable(zorva-node app/main.cpp)
target_link_libraries(zorva-node PRIVATE zorva_core)
add_dependencies(zorva zorva-node)

# Renders res/icons/*.svg into res/pictures (scripts/make-icons.sh); not built by default.
add_executable(zorva_render_icons EXCLUDE_FROM_ALL res/tools/RenderIcons.cpp)
target_link_libraries(zorva_render_icons PRIVATE Qt6::Gui)
