/*
 * Moves pages between callers' buffers and the carrier stream, sealing them on the way out and
 * testing them on the way in. A write encrypts the data if its header asks for it, takes a check
 * value over the result and sends both; a read compares the check value first and decrypts
 * afterwards. The container header kept in memory supplies the page size and the page count that
 * bound the page numbers accepted here. Failed transfers leave a code in lastError_, while bad
 * arguments and a damaged container header raise. Reads also share a table of pages already
 * checked, which writes must clear before they touch the stream.
 */
#include "engine/container/page_file.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "engine/common/exception.h"
#include "engine/container/password.h"
#include "engine/crypto/checksums.h"
#include "engine/crypto/cipher.h"

namespace kestro {
namespace {

constexpr float kVersion = 2.11f;
constexpr int32_t kMaxPageSize = 1 << 24;

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Type 1 selects the CRC and other values fall to the XOR sum, so readers reject types above 1
// before they rely on the result.
uint32_t CheckValue(uint8_t type, const uint8_t* data, size_t size) {
  return type == 1 ? Crc16Arc(data, size) : XorWords(data, size);
}

}  // namespace

// Sums from byte 12 on. SaveHeader stores the result in the header itself and LoadHeader
// recomputes it with the stored value in place, so the checksum field has to lie in the skipped
// bytes.
uint32_t ContainerHeaderChecksum(const TContainerHeader& h) {
  return XorWords(reinterpret_cast<const uint8_t*>(&h) + 12, kContainerHeaderSize - 12);
}

// LoadHeader applies this before it accepts a header, so later code can divide by the page size
// and index by page number. Page 0 is the container header, hence a page count of at least 1 and
// map counts strictly below it.
bool ContainerHeaderIsSane(const TContainerHeader& h) {
  return h.pageSize >= kMinPageSize && h.pageSize <= kMaxPageSize && h.extentPageCount >= 1 &&
         h.extentPageCount <= h.pageSize && h.pageCount >= 1 && h.gamPageCount >= 0 &&
         h.pfsPageCount >= 0 && h.dirPageCount >= 0 && h.dirItemCount >= 0 &&
         h.dirPageCount < h.pageCount && h.pfsPageCount < h.pageCount &&
         h.gamPageCount < h.pageCount;
}

// Creating writes a header and returns early; opening loads one and then tries the password. A
// password that does not verify raises nothing here: encrypted pages later fail with
// peDecryptFailed, unless the caller passes a key or sets one.
TPageFileManager::TPageFileManager(const std::string& fileName, int64_t partSize,
                                   int32_t extentPageCount, int32_t pageSize, bool inMemory,
                                   const std::string& password, uint16_t openMode)
    : fileName_(fileName) {
  if (pageSize < kMinPageSize)
    throw Exception("TPageFileManager.Create - page size should be >= " +
                    std::to_string(kMinPageSize) + "bytes .");
  if (extentPageCount < 1)
    throw Exception("TPageFileManager.Create - extent page count should be >= 1 Page.");
  const bool create = openMode == fmCreate;
  readOnly_ = !IsWriteMode(openMode);
  // The sharing mode is compared under the mask 0x70, so the access bits of openMode do not
  // disturb the test.
  exclusive_ = !create && (openMode & 0x70) == fmShareExclusive;
  carrier_ = std::make_unique<TVSFSHugeFile>(fileName, partSize, inMemory, exclusive_, readOnly_);
  if (!carrier_->Open(create)) {
    if (carrier_->Locked()) throw Exception("Cannot open file \"" + fileName + "\"");
    throw Exception("File " + BaseName(fileName) + " has corrupted header.");
  }
  if (create) {
    std::memcpy(header_.signature, kContainerSignature, 8);
    header_.version = kVersion;
    header_.pageSize = pageSize;
    header_.extentPageCount = extentPageCount;
    header_.firstExtentPageNo = 1;
    // Only page 0 exists at first; AddPages raises the count.
    header_.pageCount = 1;
    try {
      // The password block and the flag are set before SaveHeader, so that the header written
      // already carries them and its checksum covers them.
      if (!password.empty()) {
        key_ = FillPasswordBlock(header_.passwordCheckBlock, password);
        header_.encrypted = 1;
      }
      SaveHeader();
    } catch (...) {
      // The destructor does not run for a constructor that throws, so the new carrier is discarded
      // here.
      carrier_->Discard();
      throw;
    }
    return;
  }
  LoadHeader();
  if (Encrypted()) {
    std::string key;
    if (VerifyPassword(header_.passwordCheckBlock, password, key)) key_ = std::move(key);
  }
}

// An exception must not leave a destructor, so errors are swallowed. A caller that needs to know
// whether the data was written calls Flush itself first.
TPageFileManager::~TPageFileManager() {
  try {
    if (!readOnly_) carrier_->Flush();
    carrier_->Close();
  } catch (...) {
  }
}

void TPageFileManager::LoadHeader() {
  // Read into a local copy, so a rejected header leaves header_ as it was.
  TContainerHeader h{};
  carrier_->Seek(0, 0);
  const bool whole = carrier_->Read(&h, sizeof h) == int64_t(sizeof h);
  if (!whole || std::memcmp(h.signature, kContainerSignature, 8) != 0 ||
      h.checksum != ContainerHeaderChecksum(h) || !ContainerHeaderIsSane(h))
    throw Exception("TVSingleFileSystem.LoadHeader - Invalid VSFS file, header is corrupted.");
  header_ = h;
}

// Changes made through Header() reach the stream only by this call, which renews the checksum
// first. A read-only container ignores it silently.
void TPageFileManager::SaveHeader() {
  if (readOnly_) return;
  header_.checksum = ContainerHeaderChecksum(header_);
  carrier_->Seek(0, 0);
  carrier_->WriteBuffer(&header_, sizeof header_);
}

// Keeps one cipher, rebuilt when the key changes. The reference returned is good only until a call
// with another key.
const TVellCipher& TPageFileManager::CipherFor(const std::string& key) {
  if (!cipher_ || key != cipherKey_) {
    cipher_ = std::make_unique<TVellCipher>(key);
    cipherKey_ = key;
  }
  return *cipher_;
}

// The check value covers exactly dataSize bytes, so a page has to be read with the size it was
// written with. The record's header is set only on success, but its data buffer may already be
// overwritten when the read fails.
bool TPageFileManager::ReadPage(TPageRecord& page, int32_t pageNo, const std::string* key,
                                int32_t dataSize) {
  if (dataSize < 0) dataSize = DataSize();
  if (dataSize > 0 && page.data == nullptr)
    throw Exception("TPageFileManager.ReadPage - pData is nil.");
  // Page 0 is refused because it holds the container header, not a page.
  if (pageNo < 1 || pageNo >= header_.pageCount || dataSize > DataSize())
    return Fail(peHeaderReadShort);
  TPageHeader h{};
  iovec iov[2] = {{&h, sizeof h}, {page.data, size_t(dataSize)}};
  const int64_t got =
      carrier_->ReadAt(int64_t(pageNo) * header_.pageSize, iov, dataSize > 0 ? 2 : 1);
  if (got < int64_t(sizeof h)) return Fail(peHeaderReadShort);
  if (got < int64_t(sizeof h) + dataSize) return Fail(peDataReadShort);
  if (dataSize > 0 && !Decode(h, page.data, dataSize, key)) return false;
  page.header = h;
  lastError_ = 0;
  return true;
}

// Tests the bytes as stored, before decryption, so a wrong key is not noticed by the check value.
// With size 0 ReadPage skips this step entirely.
bool TPageFileManager::Decode(const TPageHeader& h, uint8_t* data, int32_t size,
                              const std::string* key) {
  if (h.checkType > 1 || CheckValue(h.checkType, data, size_t(size)) != h.checkValue)
    return Fail(peCheckMismatch);
  if (h.encryptionType == 1) {
    const std::string& k = key != nullptr ? *key : key_;
    if (k.empty()) return Fail(peDecryptFailed);
    CipherFor(k).Decrypt(data, size_t(size));
  } else if (h.encryptionType != 0) {
    return Fail(peDecryptFailed);
  }
  return true;
}

// Encrypts in place and then sums the encrypted bytes, the order Decode relies on. The caller's
// buffer holds ciphertext afterwards and must be refilled before it is used again as plain data.
bool TPageFileManager::Encode(TPageHeader& h, uint8_t* data, int32_t size, const std::string* key) {
  if (h.encryptionType == 1) {
    const std::string& k = key != nullptr ? *key : key_;
    if (k.empty()) return Fail(peEncryptFailed);
    CipherFor(k).Encrypt(data, size_t(size));
  } else if (h.encryptionType != 0) {
    throw Exception("TPageFileManager.EncodeBuffer - Unknown encryption type");
  }
  h.checkValue = CheckValue(h.checkType, data, size_t(size));
  return true;
}

bool TPageFileManager::WritePage(TPageRecord& page, int32_t pageNo, const std::string* key,
                                 int32_t dataSize) {
  if (dataSize < 0) dataSize = DataSize();
  if (readOnly_ || pageNo < 1 || pageNo >= header_.pageCount || dataSize > DataSize())
    return Fail(peHeaderWriteShort);
  const bool withData = page.data != nullptr && dataSize > 0;
  // Forgotten before the write, so that a write cut short cannot leave the page marked as checked.
  ForgetChecked(pageNo, 1);
  // Without data the header goes out as given, including its check value.
  if (withData && !Encode(page.header, page.data, dataSize, key)) return false;
  iovec iov[2] = {{&page.header, sizeof page.header}, {page.data, size_t(dataSize)}};
  const int64_t put = carrier_->WriteAt(int64_t(pageNo) * header_.pageSize, iov, withData ? 2 : 1);
  if (put < int64_t(sizeof page.header)) return Fail(peHeaderWriteShort);
  if (withData && put < int64_t(sizeof page.header) + dataSize) return Fail(peDataWriteShort);
  lastError_ = 0;
  return true;
}

// One ReadRun per page, so the index of the failing page is also the number of good ones. Only the
// data buffers are filled; the records' headers stay untouched.
int32_t TPageFileManager::ReadPages(TPageRecord* pages, int32_t first, int32_t count,
                                    const std::string* key) {
  const int32_t ds = DataSize();
  for (int32_t i = 0; i < count; ++i)
    if (ReadRun(first + i, 1, key, 0, ds, pages[i].data) < ds) return i;
  return count;
}

// Cuts the wanted range into one piece per page. With 1000 data bytes a page, count 3, skip 900
// and take 300, the first page gives its last 100 bytes, the second its first 200, and the third
// is passed over unchecked.
int64_t TPageFileManager::ReadRun(int32_t first, int32_t count, const std::string* key,
                                  int64_t skip, int64_t take, uint8_t* out) {
  const int64_t ds = DataSize(), ps = header_.pageSize;
  if (count <= 0 || first < 1 || int64_t(first) + count > header_.pageCount || skip < 0 ||
      take < 0 || skip + take > count * ds) {
    Fail(peHeaderReadShort);
    return 0;
  }
  // A single page (a memo's part, a piece of a record) read again comes
  // straight from the carrier's mapping when it has one: no call per small
  // read. Its first read is a call: the first touch of a mapped page costs
  // several calls, and most pages a seek reads (an index probe, a record's
  // memo) are never read again. A run of pages is read with one call: its
  // bytes go on into buffers of their own (the record cache), and through
  // the mapping the process would hold them twice.
  const uint8_t* image =
      count == 1 && ReadBefore(first) ? carrier_->Mapped(int64_t(first) * ps, ps) : nullptr;
  // A mapped image counts as fully read, so the length tests below pass for it.
  int64_t got = count * ps;
  if (image == nullptr) {
    staging_.resize(size_t(count * ps));
    iovec iov{staging_.data(), staging_.size()};
    got = carrier_->ReadAt(int64_t(first) * ps, &iov, 1);
    image = staging_.data();
  }
  int64_t copied = 0;
  for (int32_t i = 0; i < count; ++i) {
    const int64_t from = std::max<int64_t>(skip, i * ds);
    const int64_t to = std::min<int64_t>(skip + take, (i + 1) * ds);
    if (from >= to) continue;  // no byte of this page is wanted
    // Lengths are tested page by page, so a short transfer still delivers the pages before the
    // cut. The comma sets the error and then returns the bytes copied so far.
    if (got < i * ps + int64_t(kPageHeaderSize)) return Fail(peHeaderReadShort), copied;
    if (got < (i + 1) * ps) return Fail(peDataReadShort), copied;
    TPageHeader h;
    std::memcpy(&h, image + i * ps, sizeof h);
    const uint8_t* data = image + i * ps + int64_t(kPageHeaderSize);
    uint8_t* dest = out + (from - skip);
    if (to - from == ds && h.checkType == 0 && h.encryptionType == 0) {
      // A whole plain page: check while copying, in one pass.
      if (CopyAndXorWords(dest, data, size_t(ds)) != h.checkValue)
        return Fail(peCheckMismatch), copied;
    } else if (to - from == ds && h.checkType == 0 && h.encryptionType == 1) {
      const std::string& k = key != nullptr ? *key : key_;
      // The stored bytes are checked first and then decrypted straight into the caller's buffer,
      // which spares the copy the general case needs.
      if (XorWords(data, size_t(ds)) != h.checkValue) return Fail(peCheckMismatch), copied;
      if (k.empty()) return Fail(peDecryptFailed), copied;
      CipherFor(k).Decrypt(data, dest, size_t(ds));
    } else if (h.checkType <= 1 && h.encryptionType == 0) {
      // Part of a plain page: check the page where it lies, copy the part.
      if (!WasChecked(first + i, h)) {
        if (CheckValue(h.checkType, data, size_t(ds)) != h.checkValue)
          return Fail(peCheckMismatch), copied;
        MarkChecked(first + i, h);
      }
      std::memcpy(dest, data + (from - i * ds), size_t(to - from));
    } else {
      // The image may be the carrier's mapping, which must not be changed, so decoding in place
      // works on a copy. Unknown check or encryption types also land here and are refused by
      // Decode.
      pageCopy_.assign(data, data + ds);
      if (!Decode(h, pageCopy_.data(), int32_t(ds), key)) return copied;
      std::memcpy(dest, pageCopy_.data() + (from - i * ds), size_t(to - from));
    }
    copied += to - from;
  }
  lastError_ = 0;
  return copied;
}

void TPageFileManager::Prefetch(int32_t pageNo, int64_t skip, int64_t take) {
  const int64_t ds = DataSize(), ps = header_.pageSize;
  if (pageNo < 1 || pageNo >= header_.pageCount || skip < 0 || take <= 0 || skip >= ds) return;
  const uint8_t* image = carrier_->Mapped(int64_t(pageNo) * ps, ps);
  if (image == nullptr) return;
  // A value's first lines: what follows, a copy streams in anyway.
  constexpr int64_t kLine = 64, kAhead = 8 * kLine;
  __builtin_prefetch(image);
  const int64_t from = int64_t(kPageHeaderSize) + skip;
  const int64_t to = int64_t(kPageHeaderSize) + std::min({ds, skip + take, skip + kAhead});
  // Starts at the line holding the first byte: offset 100 is rounded down to 64. Data beyond the
  // first 512 bytes wanted is not asked for.
  for (int64_t at = from & ~(kLine - 1); at < to; at += kLine) __builtin_prefetch(image + at);
  if (checked_.size() != 0) __builtin_prefetch(&checked_[CheckedSlot(pageNo)]);
}

// The pages are encoded before the single write, so an encoding failure writes nothing, though
// buffers handled up to then may already be encrypted.
int32_t TPageFileManager::WritePages(TPageRecord* pages, int32_t first, int32_t count,
                                     const std::string* key) {
  const int64_t ds = DataSize(), ps = header_.pageSize;
  if (count <= 0) return 0;
  if (readOnly_ || first < 1 || int64_t(first) + count > header_.pageCount) {
    Fail(peHeaderWriteShort);
    return 0;
  }
  ForgetChecked(first, count);
  // One page image per page, written with a single call.
  staging_.resize(size_t(count * ps));
  for (int32_t i = 0; i < count; ++i) {
    if (!Encode(pages[i].header, pages[i].data, int32_t(ds), key)) return 0;
    std::memcpy(staging_.data() + i * ps, &pages[i].header, kPageHeaderSize);
    std::memcpy(staging_.data() + i * ps + int64_t(kPageHeaderSize), pages[i].data, size_t(ds));
  }
  iovec iov{staging_.data(), staging_.size()};
  const int64_t put = carrier_->WriteAt(int64_t(first) * ps, &iov, 1);
  // Only whole pages count as done. With 4096-byte pages, 10000 bytes written make 2 pages, and
  // the remaining 1808 tell whether the third lost part of its header or of its data.
  const int32_t done = int32_t(put / ps);
  if (done < count)
    Fail(put % ps < int64_t(kPageHeaderSize) ? peHeaderWriteShort : peDataWriteShort);
  else
    lastError_ = 0;
  return done;
}

// Asking also marks the page, so the second call for a page is the first to return true. Page 130
// is bit 2 of word 2.
bool TPageFileManager::ReadBefore(int32_t pageNo) {
  const size_t word = size_t(pageNo) / 64;
  const uint64_t bit = uint64_t(1) << (pageNo % 64);
  if (word >= readOnce_.size())
    readOnce_.resize(std::max(word + 1, size_t(header_.pageCount) / 64 + 1));
  const bool before = (readOnce_[word] & bit) != 0;
  readOnce_[word] |= bit;
  return before;
}

// Pages a multiple of the table size apart share a slot, so the page number is compared too. The
// header comes from the current read, so a changed check value forces a new check.
bool TPageFileManager::WasChecked(int32_t pageNo, const TPageHeader& h) const {
  if (checked_.size() == 0) return false;
  const TCheckedPage& c = checked_[CheckedSlot(pageNo)];
  return c.pageNo == pageNo && c.checkValue == h.checkValue && c.checkType == h.checkType;
}

void TPageFileManager::MarkChecked(int32_t pageNo, const TPageHeader& h) {
  // Grown (and so emptied) while the file has more pages than slots.
  const size_t pages = std::clamp<size_t>(size_t(header_.pageCount), 64, kCheckedPages);
  const size_t wanted = std::bit_ceil(pages);
  if (checked_.size() < wanted) THugeArray<TCheckedPage>(wanted).swap(checked_);
  TCheckedPage& c = checked_[CheckedSlot(pageNo)];
  c.pageNo = pageNo;
  c.checkValue = h.checkValue;
  c.checkType = h.checkType;
}

void TPageFileManager::ForgetChecked(int32_t first, int32_t count) {
  if (checked_.size() == 0) return;
  // At this count the loop would visit every slot, so the table is dropped whole.
  if (size_t(std::max(count, 0)) >= checked_.size()) {
    THugeArray<TCheckedPage>(0).swap(checked_);
    return;
  }
  for (int32_t p = first; p < first + count; ++p) {
    TCheckedPage& c = checked_[CheckedSlot(p)];
    // The slot may belong to another page, whose mark is kept.
    if (c.pageNo == p) c.pageNo = 0;
  }
}

// The stream grows before the header counts the new pages, so a failed resize leaves the page
// count unchanged. The pages' contents are left for the caller to write.
bool TPageFileManager::AddPages(int32_t count) {
  if (readOnly_ || count <= 0 || int64_t(header_.pageCount) + count > INT32_MAX) return false;
  const int64_t size = (int64_t(header_.pageCount) + count) * header_.pageSize;
  if (!carrier_->SetSize(size) || carrier_->Size() != size) return false;
  header_.pageCount += count;
  SaveHeader();
  return true;
}

void TPageFileManager::Flush() {
  if (!readOnly_) carrier_->Flush();
}

}  // namespace kestro
