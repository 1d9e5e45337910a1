#include "app/DoctorCommand.h"

#include <cstdio>

#include "app/Settings.h"
#include "net/NetDoctor.h"

namespace zorva {

int RunDoctorCommand(const std::vector<std::string>& args) {
    if (!args.empty()) {
        std::fputs("usage: zorva doctor\n", stderr);
        return 2;
    }
    InitSettingsPath();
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
