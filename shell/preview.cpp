/*
 * Shows the photo selected in the list on the window's canvas, and decodes a file into a preview
 * fitted to that canvas. ShowPreview stores the selected photo's path in the context and asks
 * `pictures` for a preview. The picture comes back through a callback that clears the canvas and
 * draws it. DecodePreview picks one of four routes: video placeholder, embedded raw JPEG,
 * EXIF-rotated PNG/WebP, or plain decode. Each route is sized by PreviewRect and checks
 * `cancelled` between steps. OpenCurrentPhoto opens whatever path ShowPreview stored last.
 */
#include "shell/preview.h"

#include "exif/containers.h"
#include "exif/exif_reader.h"
#include "exif/file_access.h"
#include "platform/local_files.h"
#include "platform/qt_window_runtime.h"
#include "shell/pictures.h"

namespace tavimo::shell {
namespace {

// Takes the full canvas width, scales the height by the photo's ratio and centres it vertically;
// 4000x3000 on an 800x600 canvas gives ratio 0.75, height 600, y 0.
platform::Rect WidthFitted(int width, int height, int canvas_width, int canvas_height) {
  const double ratio = static_cast<double>(height) / width;
  const int fitted = static_cast<int>(canvas_width * ratio);
  return {0, static_cast<int>((canvas_height - fitted) / 2.0), canvas_width, fitted};
}

platform::Rect HeightFitted(int width, int height, int canvas_width, int canvas_height) {
  const double ratio = static_cast<double>(width) / height;
  const int fitted = static_cast<int>(canvas_height * ratio);
  return {static_cast<int>((canvas_width - fitted) / 2.0), 0, fitted, canvas_height};
}

}  // namespace

platform::Rect PreviewRect(int width, int height, int canvas_width, int canvas_height) {
  // A zero or negative side yields an empty rect, which every caller here treats as nothing to
  // show.
  if (width <= 0 || height <= 0) return {};
  // Landscape photos fit the width and others the height, unless that would
  // overflow the canvas: then the other side fits, so nothing is cut off.
  if (width > height) {
    const platform::Rect rect = WidthFitted(width, height, canvas_width, canvas_height);
    // Example: a 3000x1000 photo on an 800x200 canvas fits the width at height 266, which
    // overflows 200, so it fits the height instead: width 600 at x 100.
    return rect.height <= canvas_height ? rect : HeightFitted(width, height, canvas_width, canvas_height);
  }
  const platform::Rect rect = HeightFitted(width, height, canvas_width, canvas_height);
  return rect.width <= canvas_width ? rect : WidthFitted(width, height, canvas_width, canvas_height);
}

void ShowPreview(const PreviewContext& context) {
  platform::WindowRuntime& window = context.window;
  const std::int64_t value = window.ListItemValue(window.ListSelectedIndex());
  const auto& names = context.tables.photo_names;
  // The list's kept value is a 1-based index into photo_names; 0 or anything past the end is not a
  // photo.
  const bool known = value >= 1 && value <= static_cast<std::int64_t>(names.size());
  // For an unknown value the path becomes the folder alone, so OpenCurrentPhoto would then open
  // the folder.
  context.current_photo_path =
      std::string(context.tables.current_folder).append(known ? names[static_cast<std::size_t>(value - 1)] : "");
  if (!known || context.pictures == nullptr) {
    // Drops any preview still on its way before clearing, so it cannot draw over the empty canvas.
    if (context.pictures != nullptr) context.pictures->CancelPreview();
    window.CanvasClear();
    return;
  }
  // The workers end before the window does, and drop what is on its way.
  const auto shown = [&window](const PreviewPicture& picture) {
    window.CanvasClear();
    if (!picture.image.isNull()) window.CanvasDrawImage(platform::ViewOf(picture.image), picture.where);
  };
  context.pictures->MakePreview(context.current_photo_path, window.CanvasSize(), shown);
}

PreviewPicture DecodePreview(const std::string& path, const platform::Rect& canvas, const Cancelled& cancelled) {
  const exif::ReadOnlyFile file(path);
  static const exif::ExifReader reader;
  // A video shows its film strip and length, at the preview's size.
  const exif::TagRecordList records = reader.ReadTags(file);
  if (records.container == exif::Container::kVideo) {
    // Videos always get a 16:9 box, whatever their real frame size.
    const platform::Rect where = PreviewRect(16, 9, canvas.width, canvas.height);
    if (where.width <= 0 || where.height <= 0) return {};
    return {VideoPlaceholder(QSize(where.width, where.height), exif::ReadVideoFacts(file).duration), where};
  }
  if (const std::optional<RawPicture> raw = RawPictureOf(file, records)) {
    const platform::Rect where = PreviewRect(raw->shown.width(), raw->shown.height(), canvas.width, canvas.height);
    // Fits the raw file's shown size, then scales its embedded JPEG with the stored orientation.
    if (where.width <= 0 || where.height <= 0 || IsCancelled(cancelled)) return {};
    QImage image = MakeThumbnail(raw->jpeg, where.width, where.height, raw->orientation, cancelled);
    if (image.isNull()) return {};
    return {std::move(image), where};
  }
  QSize size = platform::PictureSize(file);
  if (!size.isValid() || IsCancelled(cancelled)) return {};
  // PNG and WebP: the EXIF orientation their decoders leave out.
  if (const int orientation = ExifOnlyOrientation(records); orientation > 1) {
    // EXIF orientations 5 to 8 turn the picture by a quarter turn, so the sides swap before
    // fitting; 4000x3000 with orientation 6 fits as 3000x4000.
    if (orientation >= 5) size.transpose();
    const platform::Rect where = PreviewRect(size.width(), size.height(), canvas.width, canvas.height);
    const std::unique_ptr<QIODevice> device = platform::FileDevice(file, platform::kMaxPhotoBytes, cancelled);
    if (where.width <= 0 || where.height <= 0 || !device) return {};
    QImage image = MakeThumbnail(device.get(), where.width, where.height, orientation, cancelled);
    if (image.isNull()) return {};
    return {std::move(image), where};
  }
  const platform::Rect where = PreviewRect(size.width(), size.height(), canvas.width, canvas.height);
  if (where.width <= 0 || where.height <= 0) return {};
  QImage image = platform::DecodePicture(file, QSize(where.width, where.height), cancelled);
  // Cancellation is checked again after decoding, so a picture finished after a cancel is dropped.
  if (image.isNull() || IsCancelled(cancelled)) return {};
  return {std::move(image), where};
}

void ClearPreview(const PreviewContext& context) {
  if (context.pictures != nullptr) context.pictures->CancelPreview();
  context.window.CanvasClear();
}

void OpenCurrentPhoto(const PreviewContext& context) {
  // Before any preview there is nothing to open: the path is empty, not the
  // folder alone.
  if (context.current_photo_path.empty()) return;
  context.window.ShellOpen(context.current_photo_path);
}

}  // namespace tavimo::shell
