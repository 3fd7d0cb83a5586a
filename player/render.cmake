# The render thread: plays a loaded movie in step with its sound or with a
# movie clock. QtCore/QtGui only; it talks to its owner through
# RenderThreadOwner.
add_library(player_render STATIC
  movieclock.cpp movieclock.h
  playback_reader.cpp playback_reader.h
  render_thread_owner.h
  renderthread.cpp renderthread.h renderthread_internal.h renderthread_seek.cpp renderthread_sound.cpp)
target_include_directories(player_render PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(player_render PUBLIC Qt6::Core Qt6::Gui moviefileparser moviefileparser_buffered common_ddmodule common_packet
  platform_audio)
zorvan_warnings(player_render)
