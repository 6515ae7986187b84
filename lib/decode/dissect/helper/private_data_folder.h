// The dissection library's data folder as nimbrel-dissector gives it: the system's data files,
// linked, except the three name tables that a new dissection session reads again in full
// (manuf, services, enterprises.tsv). Reading those takes most of a session's start (about 50 of
// 52 ms); before each message they are rewritten, in memory files the folder links to, with only
// the entries that the message's bytes can show, so a session per message costs a few
// milliseconds and prints the names the full tables would.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace nimbrel::dissector_helper {

// The lines of one name table keyed by the number they name (an address prefix, a port, an
// enterprise number), in the file's order. Lines that name no number (comments, blanks) are
// dropped; lines whose number cannot be read are always kept.
class KeyedLines {
 public:
  enum class Kind { kManuf, kServices, kEnterprises };
  KeyedLines(Kind kind, const std::string& text);
  // The lines whose number is one of keys, plus those always kept, in the file's order.
  std::string Select(const std::vector<std::uint32_t>& keys) const;
  std::size_t size() const { return lines_.size(); }

 private:
  std::vector<std::string> lines_;
  std::unordered_multimap<std::uint32_t, std::size_t> byKey_;
  std::vector<std::size_t> always_;
};

// The numbers that bytes can show as a MAC address prefix (any three bytes in either order, with
// and without the group bit, which the library clears to look a prefix up), a port (any two),
// or an enterprise number (any one to four bytes in either order).
using KeysOf = std::vector<std::uint32_t>(std::span<const std::uint8_t> bytes);
KeysOf ManufKeys;
KeysOf PortKeys;
KeysOf EnterpriseKeys;

class PrivateDataFolder {
 public:
  // Makes the folder under temporary (a fresh name holding this process's id) from the system's
  // data folder, after removing the folders that ended processes of this user left there. Ends
  // the process when it cannot.
  PrivateDataFolder(const std::string& systemFolder, const std::string& temporary);
  ~PrivateDataFolder();  // removes the folder
  PrivateDataFolder(const PrivateDataFolder&) = delete;
  PrivateDataFolder& operator=(const PrivateDataFolder&) = delete;

  const std::string& path() const { return path_; }
  const std::string& systemFolder() const { return systemFolder_; }
  // Writes the three tables with the entries that bytes (the capture file the next session
  // dissects) can show.
  void Prepare(std::span<const std::uint8_t> bytes) const;

 private:
  struct Table {
    const char* name;
    KeyedLines lines;
    KeysOf* keys;
    int memory;  // the file's content, which the folder's entry links to
  };

  std::string systemFolder_;
  std::string path_;
  std::vector<Table> tables_;
};

}  // namespace nimbrel::dissector_helper
