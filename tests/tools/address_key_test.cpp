// The same place under any spelling of its address.
#include "tools/address_key.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace kestro::test {
namespace {

// Checks that AddressKey turns different spellings of one place into one string, so equal keys can
// stand for equal places. The first test runs a table of web, mail and other addresses; the second
// builds real folders and a symbolic link, then compares path and file URL spellings with the
// resolved path.
TEST(AddressKeyTest, SpellingsOfOnePlaceShareAKey) {
  const struct {
    const char* address;
    int32_t type;
    const char* key;
  } cases[] = {
      {"HTTPS://Example.COM", 1, "https://example.com/"},
      {"https://example.com:443/", 1, "https://example.com/"},
      {"http://example.com:80/a", 1, "http://example.com/a"},
      {"http://example.com:8080/a", 1, "http://example.com:8080/a"},
      {"http://example.com:/a", 1, "http://example.com/a"},
      {"https://example.com/a#part", 1, "https://example.com/a"},
      {"https://example.com?q=1", 1, "https://example.com/?q=1"},
      {"https://example.com/%7euser/%41%2f%2F%e9", 1, "https://example.com/~user/A%2F%2F%E9"},
      {"https://example.com/100%/%b%37", 1, "https://example.com/100%25/%25b7"},
      {"https://User@Example.com/Path", 1, "https://User@example.com/Path"},  // path keeps case
      {"https://[::1]:8443/x", 1, "https://[::1]:8443/x"},
      {"  https://example.com/a \n", 1, "https://example.com/a"},
      {"ftp://Files.example:21", 1, "ftp://files.example/"},
      {"mailto:Anna@Example.ORG", 4, "mailto:Anna@example.org"},
      {"MAILTO:anna@example.org", 4, "mailto:anna@example.org"},
      {"news:comp.lang.c++", 1, "news:comp.lang.c++"},
      {"not an address", 0, "not an address"},
  };
  // Escapes show the finest rule: %7e and %41 become ~ and A, %2f stays escaped as %2F, and a
  // stray % becomes %25, so 100%/%b%37 gives 100%25/%25b7.
  for (const auto& c : cases) EXPECT_EQ(AddressKey(c.address, c.type), c.key) << c.address;
}

TEST(AddressKeyTest, FilesAndFoldersAreKeyedByTheirRealPath) {
  TempDir dir;
  std::filesystem::create_directories(dir.Path("docs/sub"));
  std::filesystem::create_directory_symlink(dir.Path("docs"), dir.Path("link"));
  // Resolved here too, because the temporary folder may itself lie behind a symbolic link.
  const std::string real = std::filesystem::canonical(dir.Path("docs")).string();
  for (const std::string& spelling :
       {dir.Path("docs"), dir.Path("docs/"), dir.Path("docs/sub/.."), dir.Path("link"),
        "file://" + dir.Path("docs"), "file://localhost" + dir.Path("docs")})
    EXPECT_EQ(AddressKey(spelling, 2), "file://" + real) << spelling;
  // A path that is gone keeps its spelling, tidied.
  EXPECT_EQ(AddressKey("/no/such/place/", 3), "file:///no/such/place");
  // Escapes in a file URL name the same file; another machine's is its own.
  std::filesystem::create_directories(dir.Path("two words"));
  // Type 1 with a file URL still yields the real path.
  EXPECT_EQ(AddressKey("file://" + dir.Path("two%20words"), 1),
            "file://" + std::filesystem::canonical(dir.Path("two words")).string());
  EXPECT_EQ(AddressKey("file://Server/share/a", 1), "file://Server/share/a");
  // Scheme and host match in any case, %2F decodes to a slash, the malformed %zz stays, and query
  // and fragment are dropped.
  EXPECT_EQ(PathOfFileUrl("FILE://LOCALHOST/a%2Fb%zz?q#f"), "/a/b%zz");
}

}  // namespace
}  // namespace kestro::test
