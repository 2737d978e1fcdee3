/*
 * Replaces a whole file through a temporary in the folder of its final target. The constructor
 * resolves links, checks the target and opens the temporary; Write appends at a running offset;
 * Commit syncs, sets mode and group and renames. The destructor removes what was not committed, so
 * an exception from a caller's writer needs no handler in the WriteFileAtomically functions.
 */
#include "engine/common/file_replacement.h"

#include <cerrno>
#include <cstring>
#include <random>

#include <fcntl.h>
#include <unistd.h>

#include "engine/common/exception.h"
#include "engine/common/os_files.h"

namespace kestro {
namespace {

constexpr int kMaxLinks = 40;  // as the kernel's own limit on a path
constexpr int kNameAttempts = 100;

std::string NamePart(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string RandomSuffix() {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static std::mt19937_64 random{std::random_device{}()};
  std::string s(6, ' ');
  // The subtraction leaves out the terminating zero of `kChars`.
  for (char& c : s) c = kChars[random() % (sizeof kChars - 1)];
  return s;
}

}  // namespace

std::string FollowSymbolicLinks(const std::string& path) {
  TOsFiles& os = TOsFiles::Current();
  std::string at = path;
  // Following 40 links takes 41 rounds, as the last must find something that is not a link.
  for (int hop = 0; hop <= kMaxLinks; ++hop) {
    struct stat st {};
    // A path that cannot be examined is returned as it stands, which lets a new file be created.
    if (os.LStat(at, st) != 0 || !S_ISLNK(st.st_mode)) return at;
    std::string link;
    if (!os.ReadLink(at, link)) return at;
    // A relative link is resolved from the folder of the link itself, not from the working
    // directory.
    at = !link.empty() && link[0] == '/' ? link : FolderOfPath(at) + "/" + link;
  }
  throw Exception("Cannot write file \"" + path + "\". " + std::strerror(ELOOP));
}

TFileReplacement::TFileReplacement(const std::string& target)
    : target_(target), final_(FollowSymbolicLinks(target)) {
  TOsFiles& os = TOsFiles::Current();
  struct stat st {};
  if (os.Stat(final_, st) == 0) {
    if (!S_ISREG(st.st_mode))
      throw Exception("Cannot write file \"" + target_ + "\". It is not a regular file.");
    // No write bit for anyone is a read-only file, also to a user (root)
    // whom the system would let write it.
    if ((st.st_mode & 0222) == 0 || os.Access(final_, W_OK) != 0)
      throw Exception("Cannot write file \"" + target_ + "\". The file is read-only.");
    targetExists_ = true;
    mode_ = st.st_mode & 07777;
    group_ = st.st_gid;
  } else if (errno != ENOENT) {
    Fail("Cannot create file", errno);
  }
  const std::string folder = FolderOfPath(final_);
  const std::string name = NamePart(final_);
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    temp_ = folder + "/." + name + "." + RandomSuffix() + ".part";
    // Private while it is being written when it replaces a file; a new
    // file gets the usual mode at once.
    fd_ = os.Open(temp_, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, targetExists_ ? 0600 : 0666);
    if (fd_ >= 0) return;
    // Only a name already taken is worth another random suffix; other errors end the attempts.
    if (errno != EEXIST) break;
  }
  // Copied at once, since later calls may change errno.
  const int error = errno;
  temp_.clear();
  Fail("Cannot create file", error);
}

TFileReplacement::~TFileReplacement() {
  TOsFiles& os = TOsFiles::Current();
  if (fd_ >= 0) os.Close(fd_);
  // After HandOver the descriptor is closed but the temporary is still this object's to remove.
  if (!renamed_ && !temp_.empty()) os.Unlink(temp_);
}

void TFileReplacement::Fail(const char* what, int error) const {
  throw Exception(std::string(what) + " \"" + target_ + "\". " + std::strerror(error));
}

void TFileReplacement::Write(std::string_view bytes) {
  if (bytes.empty()) return;
  const int64_t done = PWriteFully(fd_, bytes.data(), int64_t(bytes.size()), size_);
  // Bytes of a short write are counted too, so `size_` matches what was written.
  size_ += done;
  if (done < int64_t(bytes.size())) Fail("Cannot write file", errno != 0 ? errno : EIO);
}

const std::string& TFileReplacement::HandOver() {
  if (fd_ >= 0) {
    const int fd = fd_;
    // Cleared before the close, so that a failed close is not repeated by the destructor. A second
    // call just returns the path.
    fd_ = -1;
    if (TOsFiles::Current().Close(fd) != 0) Fail("Cannot write file", errno);
  }
  return temp_;
}

void TFileReplacement::Commit() {
  TOsFiles& os = TOsFiles::Current();
  // After HandOver the temporary is opened again by name; a read-only descriptor is enough for the
  // sync and the mode change.
  if (fd_ < 0 && (fd_ = os.Open(temp_, O_RDONLY | O_CLOEXEC, 0)) < 0)
    Fail("Cannot write file", errno);
  // The bytes must reach the disk before the rename, or a crash could leave the target's name on
  // incomplete contents.
  if (os.Sync(fd_) != 0) Fail("Cannot write file", errno);
  if (targetExists_) {
    // The temporary was made with mode 0600 in this case, so the target's mode has to be put back.
    if (os.FChmod(fd_, mode_) != 0) Fail("Cannot write file", errno);
    // Only the file's owner in the group may hand it over: a group the
    // process may not set leaves the replacement in the user's own.
    if (os.FChown(fd_, uid_t(-1), group_) != 0 && errno != EPERM) Fail("Cannot write file", errno);
  }
  const int fd = fd_;
  fd_ = -1;
  if (os.Close(fd) != 0) Fail("Cannot write file", errno);
  if (os.Rename(temp_, final_) != 0) Fail("Cannot write file", errno);
  // Set before the folder sync, so Renamed() tells the truth even when that sync throws.
  renamed_ = true;
  if (os.SyncFolder(FolderOfPath(final_)) != 0) Fail("Cannot write file", errno);
}

void WriteFileAtomically(
    const std::string& target,
    const std::function<void(const std::function<void(std::string_view)>&)>& fill) {
  TFileReplacement file(target);
  fill([&](std::string_view bytes) { file.Write(bytes); });
  file.Commit();
}

void WriteFileAtomically(const std::string& target, std::string_view data) {
  TFileReplacement file(target);
  file.Write(data);
  file.Commit();
}

}  // namespace kestro
