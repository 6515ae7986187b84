// The users file, Basic credentials and the listen policy.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test/web/web_process.h"
#include "web/security/listen_policy.h"
#include "web/security/users.h"

namespace nimbrel::web {
namespace {

using testing::YescryptHash;

TEST(Users, ChecksPasswordsAgainstYescryptHashes) {
  const std::string text = "# operators\n\nalice:" + YescryptHash("correct horse") +
                           "\r\nbob:" + YescryptHash("s3cret:with:colons") + "\n";
  Checked<Users> users = Users::Parse(text);
  ASSERT_TRUE(users) << users.error().message();
  EXPECT_EQ(users->size(), 2u);
  EXPECT_TRUE(users->Check("alice", "correct horse"));
  EXPECT_TRUE(users->Check("bob", "s3cret:with:colons"));
  EXPECT_FALSE(users->Check("alice", "correct horsE"));
  EXPECT_FALSE(users->Check("alice", ""));
  EXPECT_FALSE(users->Check("bob", "correct horse"));
  EXPECT_FALSE(users->Check("carol", "correct horse"));
}

TEST(Users, RefusesBadFilesWithoutShowingHashes) {
  const std::string hash = YescryptHash("x");
  for (const std::string& text : std::vector<std::string>{
           "",                                          // no users
           "alice\n",                                   // no colon
           ":" + hash + "\n",                           // no name
           "alice:$6$salt$abcdefghijkl\n",              // SHA-512, not yescrypt
           "alice:" + hash + "\nalice:" + hash + "\n",  // a name twice
       }) {
    Checked<Users> users = Users::Parse(text);
    ASSERT_FALSE(users) << text;
    EXPECT_EQ(users.error().message().find(hash), std::string::npos);
  }
}

TEST(Users, ParsesBasicAuthorization) {
  std::string name, password;
  // "alice:open sesame" and "bob:a:b"
  ASSERT_TRUE(ParseBasicAuthorization("Basic YWxpY2U6b3BlbiBzZXNhbWU=", name, password));
  EXPECT_EQ(name, "alice");
  EXPECT_EQ(password, "open sesame");
  ASSERT_TRUE(ParseBasicAuthorization("basic Ym9iOmE6Yg==", name, password));
  EXPECT_EQ(name, "bob");
  EXPECT_EQ(password, "a:b");
  for (const char* header : {"", "Basic", "Bearer YWxpY2U6eA==", "Basic YWxpY2U",  // no colon
                             "Basic !!!!", "Basic YW=xp"}) {
    EXPECT_FALSE(ParseBasicAuthorization(header, name, password)) << header;
  }
}

TEST(ListenPolicy, LoopbackOnlyWithoutTlsAndUsers) {
  struct Case {
    WebSettings web;
    bool allowed;
  };
  const auto settings = [](std::string addr, std::string cert, std::string key, std::string users) {
    WebSettings web;
    web.Addr = std::move(addr);
    web.TlsCert = std::move(cert);
    web.TlsKey = std::move(key);
    web.Users = std::move(users);
    return web;
  };
  for (const Case& c : {
           Case{settings("127.0.0.1:8080", "", "", ""), true},
           Case{settings("127.3.4.5:0", "", "", ""), true},
           Case{settings("localhost:8080", "", "", ""), true},
           Case{settings("[::1]:8080", "", "", ""), true},
           Case{settings("0.0.0.0:8080", "", "", ""), false},
           Case{settings(":8080", "", "", ""), false},                    // every address
           Case{settings("10.1.2.3:8080", "c.pem", "k.pem", ""), false},  // no users
           Case{settings("10.1.2.3:8080", "", "", "users"), false},       // no TLS
           Case{settings("10.1.2.3:8080", "c.pem", "k.pem", "users"), true},
           Case{settings("127.0.0.1:8080", "c.pem", "", ""), false},  // half a TLS setting
           Case{settings("127.0.0.1", "", "", ""), false},            // no port
           Case{settings("127.0.0.1:99999", "", "", ""), false},      // bad port
       }) {
    const MaybeError error = CheckListenPolicy(c.web);
    EXPECT_EQ(!error, c.allowed) << c.web.Addr << (error ? " " + error->message() : "");
  }
}

}  // namespace
}  // namespace nimbrel::web
