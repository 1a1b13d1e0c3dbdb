/*
 * Checks only that a name ending in .gpx counts as a track file.
 */
#include <gtest/gtest.h>

#include "tracks/track_file.h"
#include "tracks/track_shape.h"

TEST(TrackFile, Placeholder) { EXPECT_TRUE(tavimo::tracks::HasTrackExtension("a.gpx")); }
