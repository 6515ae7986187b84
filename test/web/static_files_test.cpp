// Only the page's own files are served, by their exact names.
#include "web/page/static_files.h"

#include <gtest/gtest.h>

namespace nimbrel::web {
namespace {

TEST(StaticFiles, ServesThePageFiles) {
  // The lookup hands back a pointer to a shared entry, so the check further down can compare
  // addresses: "/" and "/index.html" must give the same object, not just equal text.
  const StaticFile* page = FindStaticFile("/");
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->contentType, "text/html; charset=utf-8");
  EXPECT_NE(page->body.find("<script type=\"module\" src=\"/app.js\">"), std::string_view::npos);
  EXPECT_EQ(FindStaticFile("/index.html"), page);
  for (const char* path : {"/app.js", "/ladder.js", "/message_view.js"}) {
    const StaticFile* script = FindStaticFile(path);
    ASSERT_NE(script, nullptr) << path;
    EXPECT_EQ(script->contentType, "text/javascript; charset=utf-8");
    // A script without this word cannot assign markup built from captured values through that
    // property.
    EXPECT_EQ(script->body.find("innerHTML"), std::string_view::npos) << path;
  }
  ASSERT_NE(FindStaticFile("/style.css"), nullptr);
}

TEST(StaticFiles, NothingElse) {
  // These are near misses of served names: a missing or doubled slash, dot segments, another case,
  // a trailing slash, an encoded byte. The lookup must not normalise a path before comparing it.
  for (const char* path :
       {"", "app.js", "/../app.js", "/./app.js", "//app.js", "/APP.JS", "/app.js/", "/web/main.cpp",
        "/etc/passwd", "/embedded_files.h", "/index.html%00", "/page/app.js"}) {
    EXPECT_EQ(FindStaticFile(path), nullptr) << path;
  }
}

}  // namespace
}  // namespace nimbrel::web
