#pragma once

// `zorva doctor`: prints why nobody appears, one finding a line (see net/NetDoctor.h).

#include <string>
#include <vector>

namespace zorva {

// `args` are the words after "doctor" (none are taken). Uses Zorva.ini of the current
// folder and the environment as the node would, and never disturbs a node that runs here.
// 0 when nothing is wrong, 1 when a problem was found, 2 for a usage error.
int RunDoctorCommand(const std::vector<std::string>& args);

}  // namespace zorva
