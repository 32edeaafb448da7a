#pragma once
// Data an earlier release kept under another folder name (a scope folder of storage, the device
// cache or the file area), carried over to today's folder the first time a scope is used: each
// file copied beside its place and renamed into it, never over a file already there, links that
// lead out of the data folder left behind. Start-up only, before anything reads the folders.
#include <string>
#include <vector>

namespace carry_over {

struct Outcome {
    int copied = 0;   ///< files carried over
    int kept = 0;     ///< files left as they were: today's folder has newer ones of their names
    int refused = 0;  ///< links left behind: they lead out of the data folder or to no file
    bool done = false;  ///< the carry ran to its end (or had run before): it is not tried again
};

/// Carries what `from` holds into `to`, once: `marker` (a file outside both) records that it ran,
/// so data removed from `to` later never comes back. `dataRoot` bounds where links may lead. Logs
/// one line when it copied or left something behind.
Outcome carryFolder(const std::string& dataRoot, const std::string& from, const std::string& to,
                    const std::string& marker);

/// Carries the scope folders earlier releases named `earlierDirs` (newest first) over to today's
/// scope folder below the user data folder: the file area's, and with `persist` the storage's and
/// the device cache's.
void carryScopes(const std::vector<std::string>& earlierDirs, bool persist);

}  // namespace carry_over
