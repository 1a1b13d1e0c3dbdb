#pragma once

#include <string>

namespace tavimo::bench {

// A width x height JPEG (quality 90) of a diagonal gradient from dark blue
// to yellow: a photo's worth of detail for its size, unlike a flat colour,
// which compresses to almost nothing. Needs a QGuiApplication or
// QCoreApplication only for Qt's JPEG plugin to be found.
std::string GradientJpeg(int width, int height);

}  // namespace tavimo::bench
