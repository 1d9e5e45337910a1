/*
 * Turns the message log into an HTML page whose records carry numbered anchors, and builds the
 * address that opens it near the newest record.
 */
#pragma once
// SEAM: stands in for panes/BoardRenderer.h until it exists.
#if __has_include("panes/BoardRenderer.h")
#include "panes/BoardRenderer.h"
#else
#define ZORVA_SEAM_BOARD 1
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
namespace zorva {
void SeekToLastRecords(std::FILE* log, int count, int linesPerRecord);
struct BoardResult {
    // Stays -1 when the page holds no record.
    int lastAnchor = -1;
    std::error_code error;
};
BoardResult RenderBoard(int nView, const std::filesystem::path& dir = {});
struct BoardNavigation {
    std::string url;
    bool noCache;
};
BoardNavigation BoardNavigationTarget(const std::filesystem::path& dir, int lastAnchor);
}  // namespace zorva
#endif
