/*
 * Trims three large name tables to what one capture can show, behind a folder that otherwise links
 * to the system's data files. The constructor reads each table once into keyed lines and gives it
 * a memory file; Prepare then turns a capture's bytes into candidate numbers, selects the matching
 * lines and rewrites that file in place. The caller runs Prepare before it opens a session,
 * because the session reads the tables as it starts. The memory descriptors have to stay open as
 * long as the folder is in use, since its links lead through them.
 */
#include "lib/decode/dissect/helper/private_data_folder.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>
#include <tuple>

namespace nimbrel::dissector_helper {
namespace {

namespace fs = std::filesystem;

constexpr char kManuf[] = "manuf";
constexpr char kServices[] = "services";
constexpr char kEnterprises[] = "enterprises.tsv";
constexpr std::string_view kFolderPrefix = "nimbrel-dissector-data.";

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "nimbrel-dissector: data folder: %s\n", message.c_str());
  std::exit(2);
}

std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces the whole content of the file that memory refers to.
void rewrite(int memory, const char* name, const std::string& text) {
  // Emptied first, so that a selection shorter than the last one leaves no old lines after its
  // end.
  if (ftruncate(memory, 0) != 0) fail(std::string(name) + ": " + std::strerror(errno));
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t put =
        pwrite(memory, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) fail(std::string(name) + ": " + std::strerror(errno));
    done += static_cast<std::size_t>(put);
  }
}

std::string_view trimmedStart(std::string_view text) {
  const std::size_t start = text.find_first_not_of(" \t\r");
  return start == std::string_view::npos ? std::string_view{} : text.substr(start);
}

// The field after skip whitespace-separated fields, or empty.
std::string_view field(std::string_view line, int skip) {
  line = trimmedStart(line);
  // With skip 1, "http 80/tcp" loses "http" and the blanks after it, and "80/tcp" is returned.
  for (; skip > 0; --skip) {
    const std::size_t end = line.find_first_of(" \t");
    if (end == std::string_view::npos) return {};
    line = trimmedStart(line.substr(end));
  }
  return line.substr(0, line.find_first_of(" \t\r"));
}

// Reads leading digits and ignores what follows, so "4711.a8Xk2Q" gives 4711, which
// removeLeftovers relies on. No digits, or a number over 32 bits, gives nothing.
std::optional<std::uint32_t> decimal(std::string_view text) {
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) return std::nullopt;
  return value;
}

// "00:1B:C5" or "00-1b-c5-00-00-00/36": the first three bytes of the address.
std::optional<std::uint32_t> addressPrefix(std::string_view text) {
  std::uint32_t prefix = 0;
  for (int byte = 0; byte < 3; ++byte) {
    if (byte > 0) {
      if (text.empty() || (text[0] != ':' && text[0] != '-' && text[0] != '.')) return std::nullopt;
      text.remove_prefix(1);
    }
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(
        text.data(), text.data() + std::min<std::size_t>(2, text.size()), value, 16);
    // Both characters have to be hex digits: "0:" stops after one and is refused.
    if (error != std::errc() || end != text.data() + 2) return std::nullopt;
    prefix = prefix << 8 | value;
    text.remove_prefix(2);
  }
  return prefix;
}

std::optional<std::uint32_t> lineKey(KeyedLines::Kind kind, std::string_view line) {
  switch (kind) {
    case KeyedLines::Kind::kManuf:
      return addressPrefix(field(line, 0));
    case KeyedLines::Kind::kServices: {
      const std::string_view portAndProtocol = field(line, 1);
      return decimal(portAndProtocol.substr(0, portAndProtocol.find('/')));
    }
    case KeyedLines::Kind::kEnterprises:
      return decimal(field(line, 0));
  }
  return std::nullopt;
}

// Every value that width consecutive bytes spell, most significant byte first or last.
void addWindows(std::span<const std::uint8_t> bytes, std::size_t width,
                std::vector<std::uint32_t>& keys) {
  // Adding width to start, rather than subtracting it from the size, keeps input shorter than
  // width from wrapping around; such input adds no keys.
  for (std::size_t start = 0; start + width <= bytes.size(); ++start) {
    std::uint32_t first = 0, last = 0;
    for (std::size_t i = 0; i < width; ++i) {
      first = first << 8 | bytes[start + i];
      last = last << 8 | bytes[start + width - 1 - i];
    }
    // Bytes 00 50 at width 2 give 0x0050 (80) and 0x5000 (20480).
    keys.push_back(first);
    keys.push_back(last);
  }
}

std::vector<std::uint32_t> sortedUnique(std::vector<std::uint32_t> keys) {
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

// Folders that processes of this user left when they were killed: their process is gone.
void removeLeftovers(const fs::path& temporary) {
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(temporary, error)) {
    const std::string name = entry.path().filename();
    if (!name.starts_with(kFolderPrefix)) continue;
    const std::optional<std::uint32_t> pid =
        decimal(std::string_view(name).substr(kFolderPrefix.size()));
    struct stat status {};
    // lstat does not follow a link, so a link bearing such a name is passed over, as are other
    // users' folders.
    if (!pid || lstat(entry.path().c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
        status.st_uid != geteuid()) {
      continue;
    }
    // Signal 0 delivers nothing and only tests whether the process exists. ESRCH alone proves it
    // gone; EPERM means it runs under another user, so the folder stays.
    if (kill(static_cast<pid_t>(*pid), 0) != 0 && errno == ESRCH) fs::remove_all(entry, error);
  }
}

}  // namespace

KeyedLines::KeyedLines(Kind kind, const std::string& text) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const std::string_view content = trimmedStart(line);
    if (content.empty() || content[0] == '#') continue;
    const std::size_t index = lines_.size();
    lines_.push_back(line);
    if (const std::optional<std::uint32_t> key = lineKey(kind, content)) {
      // Several lines can share a key, such as a port's tcp and udp entries or the /36 blocks
      // under one address prefix, hence the multimap.
      byKey_.emplace(*key, index);
    } else {
      always_.push_back(index);
    }
  }
}

std::string KeyedLines::Select(const std::vector<std::uint32_t>& keys) const {
  std::vector<std::size_t> chosen = always_;
  for (std::uint32_t key : keys) {
    const auto [first, last] = byKey_.equal_range(key);
    for (auto it = first; it != last; ++it) chosen.push_back(it->second);
  }
  // Matches were appended in the order of keys, after the lines always kept. With a kept line at 1
  // and matches at 4 and 0, sorting gives 0, 1, 4, the file's order. A repeated key would
  // otherwise print its lines twice.
  std::sort(chosen.begin(), chosen.end());
  chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
  std::string text;
  for (std::size_t index : chosen) text.append(lines_[index]).push_back('\n');
  return text;
}

std::vector<std::uint32_t> ManufKeys(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint32_t> keys;
  addWindows(bytes, 3, keys);
  const std::size_t spelled = keys.size();
  // Clearing the lowest bit of the first byte turns 0x01005E into 0x00005E. The count is taken
  // beforehand because the loop grows keys, and the unmasked values stay.
  for (std::size_t i = 0; i < spelled; ++i) keys.push_back(keys[i] & ~0x010000u);
  return sortedUnique(std::move(keys));
}

std::vector<std::uint32_t> PortKeys(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint32_t> keys;
  addWindows(bytes, 2, keys);
  return sortedUnique(std::move(keys));
}

std::vector<std::uint32_t> EnterpriseKeys(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint32_t> keys;
  // The narrower widths find a number sent in fewer bytes; four bytes fill the 32-bit key.
  for (std::size_t width = 1; width <= 4; ++width) addWindows(bytes, width, keys);
  return sortedUnique(std::move(keys));
}

PrivateDataFolder::PrivateDataFolder(const std::string& systemFolder, const std::string& temporary)
    : systemFolder_(systemFolder) {
  removeLeftovers(temporary);
  std::string pattern =
      (fs::path(temporary) / (std::string(kFolderPrefix) + std::to_string(getpid()) + ".XXXXXX"))
          .string();
  // mkdtemp replaces the X's in pattern itself, so pattern holds the real name afterwards.
  if (mkdtemp(pattern.data()) == nullptr) fail(pattern + ": " + std::strerror(errno));
  path_ = pattern;
  const auto link = [&](const std::string& target, const std::string& name) {
    if (symlink(target.c_str(), (fs::path(path_) / name).c_str()) != 0) {
      fail(path_ + "/" + name + ": " + std::strerror(errno));
    }
  };
  const std::tuple<const char*, KeyedLines::Kind, KeysOf*> rewritten[] = {
      {kManuf, KeyedLines::Kind::kManuf, ManufKeys},
      {kServices, KeyedLines::Kind::kServices, PortKeys},
      {kEnterprises, KeyedLines::Kind::kEnterprises, EnterpriseKeys}};
  for (const auto& [name, kind, keys] : rewritten) {
    // The file lives in memory, behind a link from the folder: rewriting a file on a disk's file
    // system before every message would cost more than the session it is for (ext4 writes a file
    // that was truncated back at every close).
    const int memory = memfd_create(name, MFD_CLOEXEC);
    if (memory < 0) fail(std::string("memfd_create: ") + std::strerror(errno));
    tables_.push_back(
        {name, KeyedLines(kind, readText(fs::path(systemFolder) / name)), keys, memory});
    // /proc/self means whichever process opens the link, so the name leads to this table only from
    // within this process.
    link("/proc/self/fd/" + std::to_string(memory), name);
  }
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(systemFolder, error)) {
    const std::string name = entry.path().filename();
    // These names already have their links; a second symlink would fail with EEXIST and end the
    // process.
    if (name != kManuf && name != kServices && name != kEnterprises) link(entry.path(), name);
  }
  if (error) fail(systemFolder + ": " + error.message());
  // Without bytes there are no keys, so until the first message the tables hold just the lines
  // whose number cannot be read.
  Prepare({});
}

PrivateDataFolder::~PrivateDataFolder() {
  for (const Table& table : tables_) close(table.memory);
  std::error_code error;
  // remove_all deletes the links without following them, so the system's files stay, and with an
  // error code it reports a failed removal without throwing.
  fs::remove_all(path_, error);
}

void PrivateDataFolder::Prepare(std::span<const std::uint8_t> bytes) const {
  for (const Table& table : tables_) {
    rewrite(table.memory, table.name, table.lines.Select(table.keys(bytes)));
  }
}

}  // namespace nimbrel::dissector_helper
