// Two processes on one database file: while one has it open for writing,
// the other can only read it, and can never replace it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/container/container_test_util.h"

namespace kestro::test {
namespace {

// Runs `child` in a forked process; its return value is the exit status.
int InChild(const std::function<int()>& child) {
  const pid_t pid = fork();
  if (pid == 0) {
    int code = 99;
    try {
      code = child();
    } catch (...) {
      code = 98;
    }
    _exit(code);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ContainerSharing, ASecondProcessGetsReadOnlyAccess) {
  TempDir dir;
  const std::string path = dir.Path("shared.kvb");
  auto writer = NewContainer(path);
  const int32_t h = writer->FileOpen("data", fmCreate);
  writer->FileWrite(h, "shared", 6);
  writer->FileClose(h);
  writer->Flush();

  EXPECT_EQ(InChild([&] {
              // Read-write is refused with a clear error, not corruption.
              const std::string e = ErrorOf([&] { OpenContainer(path); });
              if (e != "Cannot open file \"" + path + "\"") return 1;
              // Creating over it is refused too, and truncates nothing.
              if (ErrorOf([&] { NewContainer(path); }).find("Cannot open file") != 0) return 2;
              auto reader = OpenContainer(path, "", true);
              const int32_t r = reader->FileOpen("data", fmOpenRead);
              char buf[6];
              if (reader->FileRead(r, buf, 6) != 6 || std::string(buf, 6) != "shared") return 3;
              return 0;
            }),
            0);
  writer.reset();
  // Once the writer is gone a second process may write.
  EXPECT_EQ(InChild([&] {
              auto again = OpenContainer(path);
              return again->ReadOnly() ? 4 : 0;
            }),
            0);
}

// A file kept open and written many times: each write-out carries its
// directory item (its size) with its data, and nothing after it.
TEST(ContainerSharing, AReaderSeesAnOpenFileAsTheLastWriteOutLeftIt) {
  TempDir dir;
  const std::string path = dir.Path("open.kvb");
  auto writer = NewContainer(path);
  const int32_t h = writer->FileOpen("data", fmCreate);
  const std::string chunk(1500, 'x');  // crosses pages
  for (int i = 0; i < 5; ++i) writer->FileWrite(h, chunk.data(), int64_t(chunk.size()));
  writer->Flush();
  writer->FileWrite(h, "tail", 4);  // not written out
  auto readerSees = [&](int64_t size) {
    return InChild([&] {
      auto reader = OpenContainer(path, "", true);
      const int32_t r = reader->FileOpen("data", fmOpenRead);
      if (reader->FileSize(r) != size) return 1;
      std::string got(size_t(size), '\0');
      if (reader->FileRead(r, got.data(), size) != size) return 2;
      return got.find_first_not_of('x', 0) == std::string::npos || got.ends_with("tail") ? 0 : 3;
    });
  };
  EXPECT_EQ(readerSees(5 * 1500), 0);
  writer->Flush();
  EXPECT_EQ(readerSees(5 * 1500 + 4), 0);
}

}  // namespace
}  // namespace kestro::test
