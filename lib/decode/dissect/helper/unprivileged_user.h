// nimbrel-dissector never dissects as root: the dissection library parses whatever the network
// sends, and as root it would also ignore the private data folder that makes a session per
// message cheap (it takes its data folder from the environment only in an unprivileged process).
#pragma once

namespace nimbrel::dissector_helper {

// The variable that names the user a dissector started as root becomes.
inline constexpr char kUserVariable[] = "NIMBREL_DISSECTOR_USER";
// Its default; a system without it gets the conventional number of nobody.
inline constexpr char kDefaultUser[] = "nobody";
inline constexpr unsigned kNobodyId = 65534;

// When the process runs as root (real or effective), it becomes the user named by
// NIMBREL_DISSECTOR_USER, or nobody, for good: user, group and supplementary groups. Returns
// whether it did. Ends the process when the user is unknown, is root, or cannot be taken on.
bool LeaveRoot();

}  // namespace nimbrel::dissector_helper
