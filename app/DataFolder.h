#pragma once

// Where the program keeps its files. The working folder is the data folder, with one
// exception: a start in the home folder (what the desktop menu does) uses
// $XDG_DATA_HOME/zorva (default ~/.local/share/zorva), so that the files do not land
// among the user's own. Data an earlier start left in the home folder itself, or in
// ~/zorva (where earlier desktop entries started the program), stays in use.

#include <filesystem>
#include <string>

namespace zorva {

struct DataFolderChoice {
    std::filesystem::path folder;
    bool change = false;  // the folder differs from the working folder
};

// The choice for a start in `cwd`, with the values of $HOME and $XDG_DATA_HOME (empty when
// unset). Looks at the files in the home folder; makes nothing.
DataFolderChoice ChooseDataFolder(const std::filesystem::path& cwd, const std::string& home,
                                  const std::string& xdgDataHome);

// Makes the chosen folder (private to the user) and changes into it. On a failure the
// program stays in the working folder and says so on standard error.
void EnterDataFolder();

}  // namespace zorva
