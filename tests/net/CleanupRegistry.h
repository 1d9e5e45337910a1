#pragma once

// What the harness has made and must take away again: node processes, named network
// namespaces and working folders. The normal path removes them through RAII; this
// registry is the fallback for a test process that is ended by a signal (Ctrl-C, a
// timeout's SIGTERM, an abort): its handler kills the registered processes, unmounts and
// unlinks the namespaces and removes the folders, using async-signal-safe calls only.
// A run that was killed outright (SIGKILL) is cleaned up by the next run, which removes
// what the harness's names say belongs to a process that no longer exists.

#include <sys/types.h>

#include <string>

namespace zorva::nettest {

// Name prefixes of everything the harness makes; nothing else is ever touched.
inline constexpr const char* kNamespacePrefix = "zorvanet-";  // + pid + "-" ...
inline constexpr const char* kFolderPrefix = "zorva-net-";    // + pid + "-" ...

// Installs the signal handlers (once) and removes leftovers of dead earlier runs.
void PrepareCleanup();

void RegisterProcess(pid_t pid);
void UnregisterProcess(pid_t pid);
void RegisterNamespace(const std::string& name);
void UnregisterNamespace(const std::string& name);
void RegisterFolder(const std::string& path);
void UnregisterFolder(const std::string& path);

// Removes the namespaces and folders whose names say they belong to a process that no
// longer exists (a run killed outright). Done once by PrepareCleanup.
void RemoveLeftovers();

// Unmounts and unlinks /run/netns/<name>, as `ip netns del` does.
bool RemoveNamespace(const std::string& name);

}  // namespace zorva::nettest
