#include "app/DoctorCommand.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "app/CommandLine.h"
#include "app/DataFolder.h"
#include "app/Settings.h"
#include "net/NetDoctor.h"

namespace zorva {

int RunDoctorCommand(const std::vector<std::string>& args) {
    if (!args.empty()) {
        ReportUsageError("doctor takes no arguments (got '" + args.front() + "')");
        return 2;
    }
    // The settings the node would read, without making or entering its data folder.
    std::error_code error;
    const char* home = std::getenv("HOME");
    const char* xdg = std::getenv("XDG_DATA_HOME");
    InitSettingsPath(ChooseDataFolder(std::filesystem::current_path(error),
                                      home != nullptr ? home : "", xdg != nullptr ? xdg : "")
                         .folder);
    std::vector<DoctorFinding> findings;
    RunDoctor(DoctorOptions{}, [&findings](const DoctorFinding& finding) {
        findings.push_back(finding);
        // Line by line as the checks go, so that a slow answer shows where it waits.
        std::printf("%s\n", FormatFinding(finding).c_str());
        std::fflush(stdout);
    });
    std::printf("%s\n", DoctorSummary(findings).c_str());
    return DoctorExitCode(findings);
}

}  // namespace zorva
