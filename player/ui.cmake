# The player window with its skinned control bar.
add_library(player_ui STATIC
  controlpane.cpp controlpane.h
  mainlayoutwidget.cpp mainlayoutwidget.h
  mainwindow.cpp mainwindow.h
  searchbox.cpp searchbox.h
  seekslider.cpp seekslider.h
  skinnedcontrols.cpp skinnedcontrols.h
  maclinux/macsearchbox.cpp maclinux/macsearchbox.h
  maclinux/mactriangleslider.cpp maclinux/mactriangleslider.h)
target_include_directories(player_ui PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_definitions(player_ui PRIVATE ZORVAN_VERSION="${PROJECT_VERSION}")
target_link_libraries(player_ui PUBLIC Qt6::Widgets Qt6::Svg player_controller player_videowidget player_settings
  player_core player_app platform_app ui_images)
zorvan_warnings(player_ui)
