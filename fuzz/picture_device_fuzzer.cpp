// The file device the picture decoders read through (blocks, a PNG's large
// ancillary chunks passed over) and the JPEG frame walk the decode budget
// reads first, on arbitrary bytes: whatever a file holds, every read stays
// within the file and the device's own accounting, and the walk ends.
#include <sys/mman.h>
#include <unistd.h>

#include <QBuffer>
#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <string>

#include "exif/file_access.h"
#include "platform/decode_budget.h"
#include "platform/local_files.h"

namespace {

// A file of `bytes` that needs no folder: an anonymous memory file.
int MemoryFile(const std::uint8_t* data, std::size_t size) {
  const int fd = ::memfd_create("picture", MFD_CLOEXEC);
  if (fd < 0) return -1;
  std::size_t written = 0;
  while (written < size) {
    const ssize_t got = ::write(fd, data + written, size - written);
    if (got <= 0) break;
    written += static_cast<std::size_t>(got);
  }
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The JPEG frame walk over the bytes as they are.
  QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  const tavimo::platform::JpegFrame frame = tavimo::platform::ReadJpegFrame(&buffer, static_cast<qint64>(size));
  if (buffer.pos() != 0) __builtin_trap();  // the walk leaves the position as it was
  tavimo::platform::WithinDecodeBudget(frame.size, {}, frame.banded);

  // The file device over the same bytes, read in steps of the sizes the
  // first bytes give, as decoders read: small, large, and seeking back.
  const int fd = MemoryFile(data, size);
  if (fd < 0) return 0;
  {
    const tavimo::exif::ReadOnlyFile file("/proc/self/fd/" + std::to_string(fd));
    const std::unique_ptr<QIODevice> device = tavimo::platform::FileDevice(file, static_cast<std::int64_t>(size));
    if (device) {
      char sink[4096];
      std::size_t step = 0;
      for (int reads = 0; reads < 4096; ++reads) {
        const qint64 ask = size == 0 ? 1 : 1 + data[step++ % size] * 16 % static_cast<int>(sizeof sink);
        const qint64 got = device->read(sink, ask);
        if (got < 0 || got > ask) __builtin_trap();
        if (got == 0) break;
        if (device->pos() > static_cast<qint64>(size)) __builtin_trap();
        if (reads == 7) device->seek(0);
      }
      tavimo::platform::ReadJpegFrame(device.get(), static_cast<qint64>(size));
    }
  }
  ::close(fd);
  return 0;
}
