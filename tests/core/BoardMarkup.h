#pragma once

// The markup the board page may carry: its own templates and the composer's forms.

#include <regex>
#include <string>

namespace zorva::testing {

// True when every tag of `page` is one the page's templates or the composer write;
// otherwise `bad` receives the first other tag.
inline bool OnlyOwnMarkup(const std::string& page, std::string* bad) {
    static const std::regex allowed(
        "^(<HTML>|</HTML>|<HEAD>|</HEAD>|<META charset=\"UTF-8\">|<BODY TEXT=#000000 link=#0000FF "
        "alink=#FF0000 vlink=#660099 "
        "background=back\\.gif BGCOLOR = #FFFFFF>|</BODY>|<a name = \"-?[0-9]+\">|</a>|"
        "<TABLE bgcolor=\"#EFEFEF\" width = 90% align = center  BORDER = \"1\" CELLSPACING=\"0\" "
        "CELLPADDING=\"2\">|</TABLE>|<TR>|</TR>|<TD WIDTH = \"70%\">|</TD>|"
        "<FONT color = (red|green|blue|gray|\"#000000\")>|</FONT>|<B>|</B>|<BR>|<blockquote>|"
        "</blockquote>|<a href = \"#[0-9]+\">|<a href =\"([hH][tT][tT][pP][sS]?|[fF][tT][pP]|"
        "[fF][iI][lL][eE]):[^\"<>\\s]*\">)$");
    std::size_t pos = 0;
    while ((pos = page.find('<', pos)) != std::string::npos) {
        const std::size_t close = page.find('>', pos);
        const std::string tag =
            page.substr(pos, close == std::string::npos ? std::string::npos : close - pos + 1);
        if (close == std::string::npos || !std::regex_match(tag, allowed)) {
            if (bad != nullptr) {
                *bad = tag.substr(0, 80);
            }
            return false;
        }
        pos = close + 1;
    }
    return true;
}

// The same for the pages built like the board, which add a heading and notes.
inline bool OnlyOwnPageMarkup(std::string page, std::string* bad) {
    for (const char* tag : {"<H3>", "</H3>", "<P>", "</P>"}) {
        for (std::size_t at; (at = page.find(tag)) != std::string::npos;) {
            page.erase(at, std::char_traits<char>::length(tag));
        }
    }
    return OnlyOwnMarkup(page, bad);
}

}  // namespace zorva::testing
