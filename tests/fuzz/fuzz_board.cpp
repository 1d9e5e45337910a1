// Message log reader and board page: any log renders, the page carries no markup beyond
// the page's own and the composer's forms, and the page shows exactly the records the
// reader finds. The board of one page (the first link the log holds) likewise, with
// exactly the records that link to it. The same bytes as one body, cut for the board at
// several sizes: never longer than the cut, never other than the start of the whole body's
// markup, never foreign markup, also when only a part of the body is given.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "BoardMarkup.h"
#include "FuzzFolder.h"
#include "panes/BoardRenderer.h"
#include "panes/PageBoard.h"
#include "store/MessageLog.h"
#include "store/TextFile.h"

namespace {

const std::filesystem::path& Folder() {
    return zorva::fuzzing::FuzzFolder("zorva-fuzz");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string log(reinterpret_cast<const char*>(data), size);
    {
        std::ofstream out(Folder() / "message.txt", std::ios::binary | std::ios::trunc);
        out << log;
    }
    const zorva::BoardResult result = zorva::RenderBoard(-1, Folder());
    if (result.error) {
        std::abort();
    }
    std::ifstream in(Folder() / "ViewFile.html", std::ios::binary);
    const std::string page{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::string bad;
    if (!zorva::testing::OnlyOwnMarkup(zorva::FromDiskText(page), &bad)) {
        std::fprintf(stderr, "foreign markup: %s\n", bad.c_str());
        std::abort();
    }
    const std::string whole = zorva::SanitizeBoardBody(log);
    for (const std::size_t max : {size % 61, size / 3, size}) {
        const zorva::ShownBody shown = zorva::SanitizeBoardBody(log, max, false);
        const zorva::ShownBody part = zorva::SanitizeBoardBody(log.substr(0, size / 2), max, true);
        for (const zorva::ShownBody* cut : {&shown, &part}) {
            if (cut->text.size() > max || whole.compare(0, cut->text.size(), cut->text) != 0 ||
                !zorva::testing::OnlyOwnMarkup(cut->text, &bad)) {
                std::fprintf(stderr, "body cut at %zu: %s\n", max, cut->text.c_str());
                std::abort();
            }
        }
        if (shown.cut != (whole.size() > max) || !part.cut) {
            std::fprintf(stderr, "cut not told at %zu\n", max);
            std::abort();
        }
    }
    const auto records = zorva::ParseMessageRecords(log);
    if (static_cast<int>(records.size()) != result.lastAnchor + 1) {
        std::fprintf(stderr, "reader %zu records, page %d\n", records.size(),
                     result.lastAnchor + 1);
        std::abort();
    }

    std::string address = "http://a/";
    for (const zorva::MessageRecord& record : records) {
        if (const auto link = zorva::EmbeddedLink(record.body)) {
            address = std::string(*link);
            break;
        }
    }
    std::size_t linking = 0;
    for (const zorva::MessageRecord& record : records) {
        linking += zorva::LinksTo(record, address) ? 1 : 0;
    }
    const zorva::BoardResult pageBoard =
        zorva::RenderPageBoard(-1, address, {"<title>", address, "<none>"}, Folder());
    std::ifstream pageIn(Folder() / "ViewFile.html", std::ios::binary);
    const std::string filtered{std::istreambuf_iterator<char>(pageIn),
                               std::istreambuf_iterator<char>()};
    if (pageBoard.error ||
        !zorva::testing::OnlyOwnPageMarkup(zorva::FromDiskText(filtered), &bad)) {
        std::fprintf(stderr, "board of %s: %s\n", address.c_str(), bad.c_str());
        std::abort();
    }
    if (static_cast<int>(linking) != pageBoard.lastAnchor + 1) {
        std::fprintf(stderr, "%zu records link to %s, page %d\n", linking, address.c_str(),
                     pageBoard.lastAnchor + 1);
        std::abort();
    }
    return 0;
}
