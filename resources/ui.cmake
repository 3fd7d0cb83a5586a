# The control bar's artwork: SVG drawings in images/, rendered into PNGs of
# exact pixel sizes at build time and compiled into the STATIC target
# ui_images (resource paths ":/images/NAME.png").
add_executable(svg_render svg_render.cpp)
set_target_properties(svg_render PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/buildtools)
target_link_libraries(svg_render PRIVATE Qt6::Gui Qt6::Svg)
zorvan_warnings(svg_render)
# A build tool, not product code: the sanitizer trees build it plain, so an
# uninstrumented Qt cannot make a ThreadSanitizer report fail the build.
target_compile_options(svg_render PRIVATE -fno-sanitize=all)
target_link_options(svg_render PRIVATE -fno-sanitize=all)

# NAME SVG WIDTH HEIGHT [VIEW_X VIEW_Y VIEW_W VIEW_H], one image per line.
set(_zorvan_ui_images
  "seek_handle seek_handle 25 16"
  "slider_handle slider_handle 11 10"
  "controlbar_top_bg controlbar_top_bg 2 10"
  "controlbar_mid_bg controlbar_mid_bg 2 1"
  "controlbar_bottom_bg controlbar_bottom_bg 2 10"
  "btn_left btn 9 23 0 0 9 23"
  "btn_mid btn 2 23 9 0 2 23"
  "btn_right btn 9 23 11 0 9 23"
  "btn_left_click btn_click 9 23 0 0 9 23"
  "btn_mid_click btn_click 2 23 9 0 2 23"
  "btn_right_click btn_click 9 23 11 0 9 23"
  "btn_left_mouse btn_mouse 9 23 0 0 9 23"
  "btn_mid_mouse btn_mouse 2 23 9 0 2 23"
  "btn_right_mouse btn_mouse 9 23 11 0 9 23"
  "btn_left_disabled btn_disabled 9 23 0 0 9 23"
  "btn_mid_disabled btn_disabled 2 23 9 0 2 23"
  "btn_right_disabled btn_disabled 9 23 11 0 9 23"
  "icon_play icon_play 60 23"
  "icon_pause icon_pause 60 23"
  "icon_ff icon_ff 32 23"
  "icon_rew icon_rew 32 23"
  "icon_frameadvance icon_frameadvance 32 23"
  "icon_frameback icon_frameback 32 23"
  "icon_thumbs icon_thumbs 32 23"
  "icon_max icon_max 32 23"
  "icon_min icon_min 32 23"
  "icon_zorvan_video_mac icon_zorvan_video_mac 65 24"
  "about_logo icon_zorvan_video_mac 130 48"
  "zorvanlogo zorvanlogo 74 24"
  "volume_track volume_track 50 18"
  "volume_handle volume_handle 17 18"
  "volume_handle_down volume_handle_down 17 18"
  "volume_muted volume_muted 18 17"
  "volume_low volume_low 18 17"
  "volume_medium volume_medium 18 17"
  "volume_high volume_high 18 17"
  "search_left_focus search_focus 21 28 0 0 21 28"
  "search_right_focus search_focus 21 28 42 0 21 28"
  "search_right_clear_focus search_clear_focus 21 28 42 0 21 28"
  "search_left search 21 28 0 0 21 28"
  "search_right search 21 28 42 0 21 28"
  "search_right_clear search_clear 21 28 42 0 21 28"
)

set(_zorvan_ui_pngs)
foreach(_entry IN LISTS _zorvan_ui_images)
  string(REPLACE " " ";" _fields "${_entry}")
  list(POP_FRONT _fields _name _svg)
  set(_in ${CMAKE_CURRENT_SOURCE_DIR}/images/${_svg}.svg)
  set(_out ${CMAKE_CURRENT_BINARY_DIR}/images/${_name}.png)
  add_custom_command(OUTPUT ${_out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/images
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 QT_QPA_PLATFORM=offscreen
            $<TARGET_FILE:svg_render> ${_in} ${_out} ${_fields}
    DEPENDS svg_render ${_in}
    COMMENT "Rendering ${_name}.png"
    VERBATIM)
  list(APPEND _zorvan_ui_pngs ${_out})
endforeach()

add_library(ui_images STATIC)
target_link_libraries(ui_images PUBLIC Qt6::Core)
qt_add_resources(ui_images "ui_images"
  PREFIX "/images"
  BASE ${CMAKE_CURRENT_BINARY_DIR}/images
  FILES ${_zorvan_ui_pngs})
