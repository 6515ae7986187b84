// Starting libwireshark the way the tshark program does, and what a dissection session needs from
// its caller: the nimbrel-dissector program and the benchmark of its costs share this.
//
// This file links libwireshark and is therefore distributed under the GNU General Public License,
// version 2 or (at your option) any later version, the licence of the nimbrel project.
// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <epan/epan.h>
#include <epan/frame_data.h>
#include <wiretap/wtap.h>

#include "lib/decode/dissect/helper/private_data_folder.h"

// What the dissection session asks of the capture file: the open file and the frames that
// relative times refer to. There is only ever one frame.
struct packet_provider_data {
  wtap* wth = nullptr;
  const frame_data* ref = nullptr;
  const frame_data* prevDis = nullptr;
};

namespace nimbrel::dissector_helper {

// The session's questions about frames and interfaces, answered from packet_provider_data.
extern const packet_provider_funcs kProviderFunctions;

// Leaves root (see unprivileged_user.h), makes the private data folder from the system's and
// points the library at it. Call before initialiseDissection. The folder is removed at exit.
const PrivateDataFolder& enterPrivateDataFolder();

// Starts the library (preferences, protocols, name resolution) with its reports on standard
// error; program is argv[0]. Ends the process when the library does not start.
void initialiseDissection(const char* program);

}  // namespace nimbrel::dissector_helper
