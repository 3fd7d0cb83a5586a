# The interface layer, one target: the application object, the event
# controller and the player window with its skinned control bar. These call
# each other (the controller drives the window, the window's menus and
# controls call the controller, the application object builds both), so they
# build together; nothing below this target includes its headers.
add_library(player_ui STATIC
  main_app.cpp main_app.h
  event_controller.cpp event_controller.h event_controller_internal.h
  event_controller_opening.cpp event_controller_interface.cpp
  event_controller_playback.cpp event_controller_seek_bar.cpp
  download_time_estimator.cpp download_time_estimator.h
  controlpane.cpp controlpane.h
  mainlayoutwidget.cpp mainlayoutwidget.h
  mainwindow.cpp mainwindow.h
  searchbox.cpp searchbox.h
  settingsdialog.cpp settingsdialog.h
  videopropertiesdialog.cpp videopropertiesdialog.h
  seekslider.cpp seekslider.h
  seekthumbpane.cpp seekthumbpane.h
  thumbnailpanel.cpp thumbnailpanel.h
  skinnedcontrols.cpp skinnedcontrols.h
  skin_colors.cpp skin_colors.h
  maclinux/macsearchbox.cpp maclinux/macsearchbox.h
  maclinux/mactriangleslider.cpp maclinux/mactriangleslider.h)
target_include_directories(player_ui PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_definitions(player_ui PRIVATE ZORVAN_VERSION="${PROJECT_VERSION}")
target_link_libraries(player_ui PUBLIC Qt6::Widgets Qt6::Svg
  player_videowidget player_thumbnails player_thumbnailer_pixmap player_opening player_settings player_core player_keep_awake player_net player_url quon_dialogs movie_metadata
  moviefileparser common_ddmodule common_download common_warnings common_threads
  platform_app platform_alerts platform_browser platform_document_channel player_install_uninstaller ui_images
  player_update_glue)
zorvan_warnings(player_ui)
# The web site's Flash settings object, read and written at start-up.
target_link_libraries(player_ui PUBLIC player_flash)
