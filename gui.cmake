# The desktop window (Qt 6 Widgets and WebEngine). Included by the top CMakeLists.txt when
# Qt 6 is found. Builds the `zorva` executable: with no mode argument it starts the window,
# the window-free modes (--headless, send, --version, --has-window) work as without it.

find_package(Qt6 6.2 REQUIRED COMPONENTS Widgets WebEngineWidgets PrintSupport DBus Test)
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
