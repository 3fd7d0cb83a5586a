# The streaming half of the AVI movie file: downloads into the file and
# time-range requests. Adds the download layer (QtNetwork, no widgets).
target_sources(moviefileparser PRIVATE
  avi/avistreaming.cpp
  avi/timerangerequestthread.cpp
  avi/timerangerequestthread.h)
target_link_libraries(moviefileparser PUBLIC common_download dddownload)
