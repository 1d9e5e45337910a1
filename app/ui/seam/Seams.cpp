// SEAM: minimal stand-ins for pieces that other branches are still writing. Each block
// compiles only while the real header is missing. This file goes once they all exist.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "app/MessageBox.h"
#include "app/Settings.h"
#include "app/ui/seam/BoardRenderer.h"
#include "app/ui/seam/Composer.h"
#include "app/ui/seam/Favorites.h"
#include "app/ui/seam/FileWatcher.h"
#include "app/ui/seam/LocalNode.h"
#include "app/ui/seam/MessageEditModel.h"
#include "app/ui/seam/OptionsLogic.h"
#include "app/ui/seam/SingleInstance.h"
#include "store/DataFiles.h"
#include "store/LogRotation.h"
#include "store/MessageLog.h"
#include "store/TextFile.h"

namespace zorva {

#ifdef ZORVA_SEAM_BOARD
void SeekToLastRecords(std::FILE* log, int, int) {
    std::rewind(log);
}
BoardResult RenderBoard(int nView, const std::filesystem::path& dir) {
    BoardResult result;
    // Held until the function returns, so that others who take this lock see the log read and the
    // page write as one step.
    DataFileLock lock(dir);
    std::error_code ec;
    const std::string text = FromDiskText(ReadFileBytes(DataPath(dir, kMessageLogName), ec));
    auto records = ParseMessageRecords(text);
    // A negative nView keeps all records. With 12 records and nView 10 the two oldest go, the
    // anchors run from 0 to 9 and lastAnchor is 9.
    if (nView >= 0 && records.size() > static_cast<std::size_t>(nView)) {
        records.erase(records.begin(), records.end() - nView);
    }
    std::string page = "<HTML>\n<BODY>";
    int k = 0;
    for (const auto& r : records) {
        page += "<a name = \"" + std::to_string(k) + "\"></a><TABLE><TR><TD><B>" + r.sender +
                "</B>:" + r.stamp + "<blockquote>" + r.body + "</blockquote></TD></TR></TABLE>\n";
        ++k;
    }
    page += "<BR><BR><BR><BR><BR></BODY></HTML>\n";
    std::ofstream(DataPath(dir, kBoardPageName), std::ios::binary) << ToDiskText(page);
    result.lastAnchor = k - 1;
    return result;
}
BoardNavigation BoardNavigationTarget(const std::filesystem::path& dir, int lastAnchor) {
    std::string url = "file://" + std::filesystem::absolute(DataPath(dir, kBoardPageName)).string();
    // Aims one record before the last, so the newest appears below its predecessor: lastAnchor 9
    // gives "#8". A lone record has anchor 0 and needs no fragment.
    if (lastAnchor != 0) {
        return {url + "#" + std::to_string(lastAnchor - 1), true};
    }
    return {url, false};
}
#endif

#ifdef ZORVA_SEAM_COMPOSER
std::string FormatTimeStamp(const std::tm& t, int ms) {
    char buf[64];
    // tm_year counts from 1900 and tm_mon from 0, so 103 and 4 print as "2003/05". The fixed
    // widths make stamps sort as text in order of time.
    std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d[%03d]", t.tm_year + 1900,
                  t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, ms);
    return buf;
}
std::string CurrentTimeStamp() {
    // Seconds and milliseconds both come from this one reading; two readings could fall on either
    // side of a second and give a stamp that is off by one.
    const auto now = std::chrono::system_clock::now();
    const std::time_t secs = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&secs, &local);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch());
    return FormatTimeStamp(local, static_cast<int>(ms.count() % 1000));
}
// Works in a single pass, so the entities it writes are not escaped again. Line breaks become
// <BR>, with "\r\n" counted as one: "a\r\nb" gives "a<BR>b". The result has no raw line break,
// which keeps the body on one line of the record.
std::string EscapeBody(std::string_view typed) {
    std::string out;
    for (std::size_t i = 0; i < typed.size(); ++i) {
        const char c = typed[i];
        if (c == '&')
            out += "&amp;";
        else if (c == '"')
            out += "&quot;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '\r' && i + 1 < typed.size() && typed[i + 1] == '\n') {
            out += "<BR>";
            ++i;
        } else if (c == '\r' || c == '\n')
            out += "<BR>";
        else if (c == '\t')
            out += "    ";
        else
            out += c;
    }
    return out;
}
// Appends real markup, so it belongs after EscapeBody, which would turn the tag into visible text.
// The title decides whether a link is added but does not appear in it.
std::string EmbedUrl(std::string body, bool insertTicked, std::string_view url,
                     std::string_view title) {
    if (insertTicked && !title.empty()) {
        body += "<BR><a href =\"" + std::string(url) + "\">" + std::string(url) + "</a>";
    }
    return body;
}
std::string BuildRecord(std::string_view stamp, std::string_view userName, std::string_view body) {
    // Four lines: stamp, recipients (left empty here), name and body. SendComposed relies on the
    // empty second line when it fills in the recipients for the sender's own copy.
    return std::string(stamp) + "\n\n" + std::string(userName) + "\n" + std::string(body) +
           "<BR>\n";
}
SendReport SendComposed(const std::string& record, const ParticipantList& list,
                        MessageSender& sender, std::uint32_t localAddr,
                        const std::filesystem::path& dir) {
    SendReport report{SendOutcome::NoRecipients, record, {}};
    int ticked = 0, last = 0;
    bool own = false;
    for (std::size_t i = 0; i < list.Count(); ++i) {
        const ParticipantEntry e = list.Entry(i);
        if (!e.ticked) continue;
        ++ticked;
        const auto blank = e.text.find(' ');
        // The name is what follows the first blank in the entry's text; an entry without a blank
        // is still sent to but adds no name.
        if (blank != std::string::npos) report.recipients += e.text.substr(blank + 1) + " ";
        // Overwritten on each round, so after the loop it holds the result of the last ticked
        // entry.
        last = sender.Send(e.addr, record);
        if (e.addr == localAddr) own = true;
    }
    // Comes before the other outcomes: with the local address among the targets, no own copy is
    // logged here, and report.record stays as it was sent.
    if (own) {
        report.outcome = SendOutcome::OwnEntryTicked;
        return report;
    }
    if (ticked == 0) {
        ShowMessageBox("送信先が設定されていません", "ZORVA!");
        return report;
    }
    if (last != 0) {
        report.outcome = SendOutcome::LastSendFailed;
        return report;
    }
    // Puts the names on the empty second line: "stamp\n\ntaro\n..." becomes "stamp\nhana jiro
    // \ntaro\n...". The recipients were sent the record without this line filled.
    const auto lf = record.find('\n');
    report.record = record.substr(0, lf + 1) + report.recipients + record.substr(lf + 1);
    // A true result from AppendMessageLog means an error.
    report.outcome = AppendMessageLog(report.record, dir) ? SendOutcome::OwnCopyLogFailed
                                                          : SendOutcome::OwnCopyLogged;
    return report;
}
#endif

#ifdef ZORVA_SEAM_EDITMODEL
std::string HtmlToText(std::string_view body) {
    std::string out;
    for (std::size_t i = 0; i < body.size(); ++i) {
        // Near the end of the body substr returns fewer characters, so the comparison fails
        // instead of reading past the end.
        auto at = [&](std::string_view s) { return body.substr(i, s.size()) == s; };
        if (at("<BR>") || at("<br>")) {
            out += "\r\n";
            // One less than the length of the token, as the loop's own ++i steps over its last
            // character; the other tokens follow the same rule.
            i += 3;
        } else if (at("&lt;")) {
            out += '<';
            i += 3;
        } else if (at("&gt;")) {
            out += '>';
            i += 3;
        } else if (at("&amp;")) {
            // The decoded character is not looked at again, so "&amp;lt;" comes out as the text
            // "&lt;" and not as "<".
            out += '&';
            i += 4;
        } else if (at("&quot;")) {
            out += '"';
            i += 5;
        } else if (at("<a href") || at("<A HREF") || at("</a>") || at("</A>")) {
            const auto close = body.find('>', i);
            i = close;
        } else
            out += body[i];
    }
    return out;
}
bool MessageEditModel::Load(const std::filesystem::path& dir) {
    DataFileLock lock(dir);
    records_.clear();
    std::error_code ec;
    const std::string bytes = ReadFileBytes(DataPath(dir, kMessageLogName), ec);
    for (const auto& r : ParseMessageRecords(FromDiskText(bytes))) {
        // emplace keeps the first record of a stamp and ignores later ones with the same stamp, so
        // a label names exactly one record.
        records_.emplace(r.stamp, r.recipients + "\n" + r.sender + "\n" + r.body + "\n");
    }
    // Counts the raw bytes on disk, before FromDiskText, because Rewrite uses it as an offset into
    // the raw file.
    loadedSize_ = static_cast<std::int64_t>(bytes.size());
    return !ec;
}
std::vector<std::string> MessageEditModel::Labels() const {
    std::vector<std::string> labels;
    for (const auto& [k, v] : records_) labels.push_back(k);
    return labels;
}
std::optional<MessageEditModel::Shown> MessageEditModel::Show(const std::string& label) const {
    const auto it = records_.find(label);
    if (it == records_.end()) return std::nullopt;
    std::istringstream in(it->second);
    Shown s;
    std::getline(in, s.recipients);
    std::getline(in, s.sender);
    std::getline(in, s.message);
    s.message = HtmlToText(s.message);
    return s;
}
void MessageEditModel::Delete(const std::vector<std::string>& labels) {
    // Changes the map alone; the file stays as it is until Rewrite. Labels that are not in the map
    // are ignored.
    for (const auto& l : labels) records_.erase(l);
}
std::error_code MessageEditModel::Rewrite(const std::filesystem::path& dir) {
    // Covers both the read and the replacement, so a writer that takes the same lock cannot append
    // between them and have its message overwritten.
    DataFileLock lock(dir);
    std::error_code ec;
    const std::string bytes = ReadFileBytes(DataPath(dir, kMessageLogName), ec);
    std::string text;
    for (const auto& [k, v] : records_) text += k + "\n" + v;
    std::string out = ToDiskText(text);
    // Messages logged since Load are kept: if 1000 bytes were loaded and the file now has 1200,
    // the last 200 are copied as they are, being in disk form already. loadedSize_ is not updated
    // here, so a fresh Load belongs before another Rewrite.
    if (static_cast<std::int64_t>(bytes.size()) > loadedSize_) {
        out += bytes.substr(static_cast<std::size_t>(loadedSize_));
    }
    return ReplaceFileAtomically(DataPath(dir, kMessageLogName), out);
}
std::int64_t MessageEditModel::LoadedSize() const {
    return loadedSize_;
}
#endif

#ifdef ZORVA_SEAM_FAVORITES
int AddFavoritesFolder(const std::filesystem::path& path, int first, MenuBuilder& menu,
                       std::vector<std::string>& urls) {
    std::error_code ec;
    int end = first;
    // With the error code given, a folder that can't be opened yields an empty range instead of an
    // exception, and `first` is returned unchanged.
    for (const auto& e : std::filesystem::directory_iterator(path, ec)) {
        const std::string name = e.path().filename().string();
        // The length test must precede substr, where size() - 4 would wrap around for a shorter
        // name. "News.url" is listed as "News".
        if (!e.is_regular_file() || name.size() < 4 || name.substr(name.size() - 4) != ".url") {
            continue;
        }
        urls.push_back("");
        menu.AppendItem(kFirstFavoriteCommand + end, name.substr(0, name.size() - 4));
        ++end;
    }
    return end;
}
std::filesystem::path FavoritesFolder() {
    const char* env = std::getenv("ZORVA_FAVORITES");
    // A variable that is set but empty counts as unset. Without HOME too, the result is the
    // relative path "Favorites".
    if (env != nullptr && *env != '\0') return env;
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home ? home : "") / "Favorites";
}
#endif

#ifdef ZORVA_SEAM_OPTIONS
OptionsValues FillOptions(int nView, const std::string& userName, bool autoView, bool viewIp) {
    OptionsValues v;
    if (nView == -1) {
        v.showAll = true;
        // The count field still needs a number that ValidateOptions accepts; ApplyOptions ignores
        // it while showAll is set.
        v.showCount = 1;
    } else {
        v.showCount = nView;
    }
    v.name = userName;
    v.autoMove = autoView;
    v.showIp = viewIp;
    return v;
}
std::optional<OptionsError> ValidateOptions(std::string_view countText, std::string_view name,
                                            int* countOut) {
    // strtol needs a terminated string, which a string_view does not promise.
    const std::string text(countText);
    char* end = nullptr;
    const long n = std::strtol(text.c_str(), &end, 10);
    // Empty text has to be tested by itself, since strtol then stops at the terminator just as it
    // does after a full number. "10x" stops at the x and is refused.
    if (text.empty() || *end != '\0')
        return OptionsError{"Please enter an integer.", OptionsError::Count};
    // Also catches numbers too large for long, which strtol clamps to its limits. *countOut is
    // written after all checks have passed, so an error leaves it untouched.
    if (n < 1 || n > 1024) {
        return OptionsError{"Please enter an integer between 1 and 1024.", OptionsError::Count};
    }
    if (name.size() > 64) {
        return OptionsError{"Please enter no more than 64 characters.", OptionsError::Name};
    }
    *countOut = static_cast<int>(n);
    return std::nullopt;
}
OptionsApply ApplyOptions(const OptionsValues& v, const std::string& currentUserName,
                          bool currentViewIp) {
    OptionsApply a{};
    a.nView = v.showAll ? -1 : v.showCount;
    // An empty name field leaves the current name in place. The optionals are filled only on a
    // real change, so the caller can skip the rest.
    if (!v.name.empty() && v.name != currentUserName) a.newUserName = v.name;
    a.autoView = v.autoMove;
    a.showBoard = v.autoMove;
    if (v.showIp != currentViewIp) a.newViewIp = v.showIp;
    return a;
}
#endif

#ifdef ZORVA_SEAM_SINGLE
SingleInstanceGuard::~SingleInstanceGuard() {
    // Closing the socket gives up the name, so the guard has to live as long as the claim should
    // hold.
    if (fd_ >= 0) ::close(fd_);
}
bool SingleInstanceGuard::Acquire() {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const char name[] = "ZorvaMutexMS-07B";
    // The zero byte left at the start of sun_path selects Linux's abstract namespace: bind fails
    // while another socket holds the name, and the kernel frees it on close, so no file remains
    // after a crash.
    std::memcpy(addr.sun_path + 1, name, sizeof name - 1);
    // Ends at the name's last character, because in that namespace further zero bytes would count
    // as part of the name.
    const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + sizeof name - 1);
    return ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) == 0;
}
#endif

#ifdef ZORVA_SEAM_NODE
NodeOptions NodeOptionsFromEnvironment(const std::filesystem::path& dir) {
    NodeOptions o;
    o.dir = dir;
    return o;
}
LocalNode::LocalNode(NodeOptions options) : options_(std::move(options)) {}
LocalNode::~LocalNode() = default;
void LocalNode::BringUp() {
    ResetNode(node_);
    PrepareDataFiles(options_.dir);
    char host[64] = {};
    ::gethostname(host, sizeof host - 1);
    node_.SetUserName(host);
    // The host name set above is the fallback. "#" is the default for a missing setting, so a
    // stored name that starts with "#" is passed over as well.
    const std::string name = ReadSettingString("username", "#", 64);
    if (!name.empty() && name[0] != '#') node_.SetUserName(name);
}
void LocalNode::StartWatchdogs() {}
void LocalNode::Rejoin() {
    node_.SetState(kStateInNet);
}
void LocalNode::Shutdown() {
    // Saves whichever name is in use, the host name fallback included, so a later BringUp can find
    // it as a stored setting.
    WriteSettingString("username", node_.UserName());
}
int LocalNode::SendTextMessage(std::uint32_t, const std::string&) {
    ShowMessageBox("time out", "time out");
    return 1;
}
void LocalNode::SetEventHandler(std::function<void(const std::string&)>) {}
#endif

#ifdef ZORVA_SEAM_WATCHER
FileWatcher::FileWatcher(std::filesystem::path dir, Callbacks cb)
    : dir_(std::move(dir)), cb_(std::move(cb)) {}
void FileWatcher::Start() {
    // Set before the thread starts, or Run could see false and end at once. Start must not be
    // called while an earlier thread is still joinable, as assigning over it ends the program.
    run_ = true;
    thread_ = std::thread([this] { Run(); });
}
void FileWatcher::RequestStop() {
    run_ = false;
}
void FileWatcher::WaitStopped() {
    // Blocks until Run leaves its loop, so RequestStop has to come first. It must not be called
    // from a callback, where the thread would be joining itself.
    if (thread_.joinable()) thread_.join();
}
FileWatcher::~FileWatcher() {
    // A std::thread destroyed while joinable ends the program, hence the stop and the wait here.
    // Stopping can take one 100 ms sleep plus any callback in progress.
    RequestStop();
    WaitStopped();
}
void FileWatcher::Run() {
    // The earliest possible time, so the first round treats files that already exist as changed.
    auto lastList = std::filesystem::file_time_type::min();
    auto lastLog = lastList;
    while (run_) {
        std::error_code ec;
        const auto list = std::filesystem::last_write_time(DataPath(dir_, kPeerListName), ec);
        if (!ec && list > lastList) {
            if (cb_.listChanged) cb_.listChanged();
            lastList = list;
        }
        const auto log = std::filesystem::last_write_time(DataPath(dir_, kMessageLogName), ec);
        if (!ec && log > lastLog) {
            if (cb_.autoView && cb_.autoView() && cb_.logChanged) cb_.logChanged();
            // Moves on even when autoView says no, so a change made while it is off is not
            // reported after it is turned on.
            lastLog = log;
        }
        const auto size = std::filesystem::file_size(DataPath(dir_, kMessageLogName), ec);
        if (!ec && LogNeedsRotation(size)) RotateMessageLog(dir_);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}
#endif

}  // namespace zorva
