// Starting libwireshark and answering a dissection session's questions about its capture file.
//
// This file links libwireshark and is therefore distributed under the GNU General Public License,
// version 2 or (at your option) any later version, the licence of the nimbrel project.
// SPDX-License-Identifier: GPL-2.0-or-later
#include "lib/decode/dissect/helper/dissection_library.h"

#include <epan/packet.h>
#include <epan/prefs.h>
#include <epan/timestamp.h>
#include <sys/stat.h>
#include <wsutil/filesystem.h>
#include <wsutil/privileges.h>
#include <wsutil/report_message.h>
#include <wsutil/wslog.h>

#include <cerrno>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>

#include "lib/decode/dissect/helper/unprivileged_user.h"

namespace nimbrel::dissector_helper {
namespace {

const nstime_t* frameTimestamp(packet_provider_data* provider, guint32 frameNumber) {
  if (provider->ref != nullptr && provider->ref->num == frameNumber) return &provider->ref->abs_ts;
  if (provider->prevDis != nullptr && provider->prevDis->num == frameNumber) {
    return &provider->prevDis->abs_ts;
  }
  return nullptr;
}

wtap_block_t interfaceBlock(packet_provider_data* provider, guint32 interfaceId) {
  wtapng_iface_descriptions_t* descriptions = wtap_file_get_idb_info(provider->wth);
  wtap_block_t block = nullptr;
  if (interfaceId < descriptions->interface_data->len) {
    block = g_array_index(descriptions->interface_data, wtap_block_t, interfaceId);
  }
  g_free(descriptions);
  return block;
}

const char* interfaceName(packet_provider_data* provider, guint32 interfaceId) {
  if (wtap_block_t block = interfaceBlock(provider, interfaceId)) {
    char* name = nullptr;
    for (guint option : {OPT_IDB_NAME, OPT_IDB_DESCRIPTION, OPT_IDB_HARDWARE}) {
      if (wtap_block_get_string_option_value(block, option, &name) == WTAP_OPTTYPE_SUCCESS) {
        return name;
      }
    }
  }
  return "unknown";
}

const char* interfaceDescription(packet_provider_data* provider, guint32 interfaceId) {
  if (wtap_block_t block = interfaceBlock(provider, interfaceId)) {
    char* description = nullptr;
    if (wtap_block_get_string_option_value(block, OPT_IDB_DESCRIPTION, &description) ==
        WTAP_OPTTYPE_SUCCESS) {
      return description;
    }
  }
  return nullptr;
}

wtap_block_t modifiedBlock(packet_provider_data*, const frame_data*) { return nullptr; }

void reportLine(const char* format, va_list args) {
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
}
void reportOpenFailure(const char* name, int error, gboolean) {
  std::fprintf(stderr, "open %s: %s\n", name, g_strerror(error));
}
void reportReadFailure(const char* name, int error) {
  std::fprintf(stderr, "read %s: %s\n", name, g_strerror(error));
}
void reportWriteFailure(const char* name, int error) {
  std::fprintf(stderr, "write %s: %s\n", name, g_strerror(error));
}
void reportCaptureFailure(const char* name, int error, gchar* info) {
  std::fprintf(stderr, "capture file %s: %s%s%s\n", name, wtap_strerror(error),
               info != nullptr ? ": " : "", info != nullptr ? info : "");
}
void reportCaptureDumpOpenFailure(const char* name, int error, gchar* info, int) {
  reportCaptureFailure(name, error, info);
}
void reportCaptureWriteFailure(const char*, const char* name, int error, gchar* info, guint32,
                               int) {
  reportCaptureFailure(name, error, info);
}

// The system's data folder as a tshark run of this user takes it: the library honours
// WIRESHARK_DATA_DIR only in a process that was not started as root.
std::string systemDataFolder(bool startedAsRoot) {
  const char* configured = std::getenv("WIRESHARK_DATA_DIR");
  if (!startedAsRoot && configured != nullptr && *configured != '\0') return configured;
  return NIMBREL_WIRESHARK_DATA_DIR;
}

std::string temporaryFolder() {
  const char* configured = std::getenv("TMPDIR");
  return configured != nullptr && configured[0] == '/' ? configured : "/tmp";
}

const report_message_routines kReportRoutines = {reportLine,
                                                 reportLine,
                                                 reportOpenFailure,
                                                 reportReadFailure,
                                                 reportWriteFailure,
                                                 reportCaptureFailure,
                                                 reportCaptureDumpOpenFailure,
                                                 reportCaptureFailure,
                                                 reportCaptureWriteFailure,
                                                 reportCaptureFailure};

}  // namespace

const packet_provider_funcs kProviderFunctions = {frameTimestamp, interfaceName,
                                                  interfaceDescription, modifiedBlock};

const PrivateDataFolder& enterPrivateDataFolder() {
  const bool startedAsRoot = LeaveRoot();
  // Static, so that it is removed at every exit, also one through std::exit.
  static const PrivateDataFolder folder(systemDataFolder(startedAsRoot), temporaryFolder());
  setenv("WIRESHARK_DATA_DIR", folder.path().c_str(), 1);
  if (startedAsRoot) {
    // Root's own preferences folder is out of this user's reach; an empty one stands in for it,
    // so the library's defaults hold as for a root tshark run without personal preferences.
    const std::string personal = folder.path() + "/personal";
    if (mkdir(personal.c_str(), 0700) != 0) {
      std::fprintf(stderr, "nimbrel-dissector: %s: %s\n", personal.c_str(), g_strerror(errno));
      std::exit(2);
    }
    setenv("WIRESHARK_CONFIG_DIR", personal.c_str(), 1);
  }
  return folder;
}

void initialiseDissection(const char* program) {
  std::setlocale(LC_ALL, "");
  init_process_policies();
  ws_log_init("nimbrel-dissector", nullptr);
  // Warnings of dissectors about odd packets would reach the service's standard error for every
  // message; the answer carries what the dissection found.
  ws_log_set_level(LOG_LEVEL_CRITICAL);
  if (char* error = configuration_init(program, nullptr)) {
    std::fprintf(stderr, "nimbrel-dissector: %s\n", error);
    g_free(error);
  }
  init_report_message("nimbrel-dissector", &kReportRoutines);
  relinquish_special_privs_perm();
  timestamp_set_type(TS_RELATIVE);
  timestamp_set_precision(TS_PREC_AUTO);
  timestamp_set_seconds_type(TS_SECONDS_DEFAULT);
  wtap_init(TRUE);
  if (!epan_init(nullptr, nullptr, TRUE)) {
    std::fprintf(stderr, "nimbrel-dissector: dissection library did not start\n");
    std::exit(2);
  }
  epan_load_settings();
  prefs_apply_all();
}

}  // namespace nimbrel::dissector_helper
