#pragma once

// The board of one web page: only the records whose embedded link is that page, so that
// the people who look at the same page read their conversation about it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "panes/BoardRenderer.h"

namespace zorva {

// The address of the link the composer embedded in a body: its last link of the
// composer's form that the board keeps as a link. Nothing when the body has none.
std::optional<std::string_view> EmbeddedLink(std::string_view body);

// True when the record's embedded link is `linkAddress`, byte for byte. `linkAddress` is a
// page address as the composer embeds it (LinkAddress).
bool LinksTo(const MessageRecord& record, std::string_view linkAddress);

// Writes ViewFile.html under DataFileLock, like RenderBoard, from the records of
// message.txt whose embedded link is the page `pageUrl` as the composer would embed it:
// the last `nView` of them (-1: all), oldest first, newest last, under `texts`' heading.
// With an empty `pageUrl` every record counts (the board's own tail, with the heading).
BoardResult RenderPageBoard(int nView, std::string_view pageUrl, const PageTexts& texts,
                            const std::filesystem::path& dir = {});

}  // namespace zorva
