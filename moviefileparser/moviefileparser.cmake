# The movie file model and the RIFF/AVI parser: QtCore only, no widgets.
add_library(moviefileparser STATIC
  moviefile.cpp
  avi/riffchunks.cpp
  avi/avioldindexchunk.cpp
  avi/avifile.cpp
  avi/avifile_messages.h
  avi/readers_first_lock.h
  avi/avimoviereader.cpp)
target_include_directories(moviefileparser PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(moviefileparser PUBLIC Qt6::Core common_packet movie_metadata)
zorvan_warnings(moviefileparser)
