/*
 * Renders one archive into the page that carries its number. The name is checked, the file opened
 * and positioned, and then WriteBoardPage pulls records from the reader until it runs out or a
 * stop is requested.
 */
#include "panes/ArchivePage.h"

#include <cerrno>
#include <cstdio>
#include <memory>

#include "panes/ArchiveList.h"
#include "store/DataFiles.h"
#include "store/MessageLog.h"

namespace zorva {

namespace {

constexpr std::string_view kPagePrefix = "ViewArchive";
constexpr std::string_view kPageSuffix = ".html";

}  // namespace

std::string ArchivePageName(unsigned number) {
    return std::string(kPagePrefix) + std::to_string(number) + std::string(kPageSuffix);
}

std::optional<unsigned> ArchivePageNumber(std::string_view pageName) {
    return NumberedName(pageName, kPagePrefix, kPageSuffix);
}

BoardResult RenderArchivePage(const std::filesystem::path& dir, std::string_view archiveName,
                              int nView, const PageTexts& texts, std::stop_token stop) {
    BoardResult result;
    // Checked before the name becomes part of a path, so "../message1.txt" opens nothing.
    const std::optional<unsigned> number = ArchiveNumber(archiveName);
    if (!number) {
        result.error = std::make_error_code(std::errc::invalid_argument);
        return result;
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> archive(
        std::fopen(DataPath(dir, archiveName).c_str(), "rb"), &std::fclose);
    if (!archive) {
        result.error = {errno, std::generic_category()};
        return result;
    }
    // An `nView` of 10 looks for the 41st line end from the end; -1 stays at the start.
    SeekToLastRecords(archive.get(), nView, 4);
    MessageRecordReader reader(archive.get());
    result = WriteBoardPage(
        dir, ArchivePageName(*number), texts,
        [&](MessageRecord& record) { return reader.Next(record, kBoardBodyRead); }, stop);
    // The reader's false can mean the end or a failed read, and only ferror tells them apart. An
    // error from writing the page takes precedence.
    if (!result.error && std::ferror(archive.get())) {
        result.error = std::make_error_code(std::errc::io_error);
    }
    return result;
}

}  // namespace zorva
