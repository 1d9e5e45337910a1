#pragma once

// An archive of the message log shown as a page of its own, rendered like the board.

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "panes/BoardRenderer.h"

namespace zorva {

// The page of archive number `number`: "ViewArchive<number>.html" in the data folder. Never
// the board's page, which the file watcher rewrites, and one page per archive, so that going
// back and forward among archive pages shows each one's own records.
std::string ArchivePageName(unsigned number);

// The number of an archive page's name; nothing for every other name.
std::optional<unsigned> ArchivePageNumber(std::string_view pageName);

// Renders the last `nView` records (-1: all) of the archive `archiveName` into its page,
// under `texts`' heading, exactly as the board renders message.txt. Reads the archive
// without the data-file lock: nothing writes an archive once it exists. A name that is not
// an archive's is refused (invalid_argument); a missing archive writes no page.
BoardResult RenderArchivePage(const std::filesystem::path& dir, std::string_view archiveName,
                              int nView, const PageTexts& texts, std::stop_token stop = {});

}  // namespace zorva
