/*
 * Looks up a request path among the files embedded in the program and pairs each body with a
 * content type chosen by its name's suffix. The table is built on the first lookup and shared by
 * later ones, so a returned pointer stays valid while the program runs.
 */
#include "web/page/static_files.h"

#include <array>

#include "web/page/embedded_files.h"

namespace nimbrel::web {
namespace {

std::string_view contentTypeOf(std::string_view name) {
  if (name.ends_with(".html")) return "text/html; charset=utf-8";
  if (name.ends_with(".js")) return "text/javascript; charset=utf-8";
  if (name.ends_with(".css")) return "text/css; charset=utf-8";
  if (name.ends_with(".svg")) return "image/svg+xml";
  return "application/octet-stream";
}

}  // namespace

const StaticFile* FindStaticFile(std::string_view path) {
  static const auto files = [] {
    std::array<StaticFile, kEmbeddedFileCount> all{};
    for (std::size_t i = 0; i < kEmbeddedFileCount; ++i) {
      all[i] = {contentTypeOf(kEmbeddedFiles[i].name), kEmbeddedFiles[i].body};
    }
    return all;
  }();
  if (path == "/") path = "/index.html";
  if (!path.starts_with('/')) return nullptr;
  path.remove_prefix(1);
  // files was filled index for index from kEmbeddedFiles, so a position found in one is the same
  // file in the other.
  for (std::size_t i = 0; i < kEmbeddedFileCount; ++i) {
    if (kEmbeddedFiles[i].name == path) return &files[i];
  }
  return nullptr;
}

}  // namespace nimbrel::web
