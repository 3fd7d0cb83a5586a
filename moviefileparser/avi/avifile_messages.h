#pragma once

// Texts that more than one part of AVIFile reports: the reading half
// (avifile.cpp), the streaming half (avistreaming.cpp) and the packet reader
// (avimoviereader.cpp). Internal to the movie file: a text only one part
// reports stays in that part's file. Translated where they are reported, in
// the "AVIFile" context.

#include <QtGlobal>

namespace avifile_msg {

inline constexpr const char* kMoviRead =
    QT_TRANSLATE_NOOP("AVIFile", "An error occurred while reading from file's movi list.");
inline constexpr const char* kUpdateIndexStreaming =
    QT_TRANSLATE_NOOP("AVIFile", "Could not update the index while streaming.");
inline constexpr const char* kInvalidStreams = QT_TRANSLATE_NOOP(
    "AVIFile", "The file appears to be corrupt. It contains invalid audio or video streams.");
inline constexpr const char* kUnsupported =
    QT_TRANSLATE_NOOP("AVIFile", "The file is invalid or this file type is unsupported.");

}  // namespace avifile_msg
