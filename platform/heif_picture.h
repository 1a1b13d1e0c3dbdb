#pragma once

#include <QImage>
#include <QSize>
#include <functional>
#include <string_view>

#include "exif/file_access.h"

namespace tavimo::platform {

// True when `head`, the first bytes of a file (at least its "ftyp" box),
// begins an ISOBMFF file whose brands name a HEIF still image: HEIC, HEIF
// or AVIF. Image sequences and videos are not HEIF stills.
bool IsHeifPicture(std::string_view head);

// The size of the primary image of the HEIF file `file` as shown, its
// rotation and mirroring applied; an invalid size when libheif cannot read
// the file. Reads the file's boxes, not its image data.
QSize HeifPictureSize(const exif::ReadOnlyFile& file);

// The primary image of the HEIF file `file`, shown as its rotation and
// mirroring say, scaled to `size` (an invalid size is the image's own).
// The file's own thumbnail is decoded instead of the image when it is at
// least as large as `size` both ways. A null image when libheif cannot
// read or decode the file (for instance an unknown codec or a file cut
// short), when the image decoded has more pixels than the decode budget
// allows (platform/decode_budget.h: refused before decoding), or when
// `cancelled` (asked on every read from the file; empty: never) says so.
QImage DecodeHeifPicture(const exif::ReadOnlyFile& file, QSize size, const std::function<bool()>& cancelled = {});

}  // namespace tavimo::platform
