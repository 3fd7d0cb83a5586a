# The Preferences and Video Info dialogs inside the real application object
# and window, each on an X server of its own with real key presses and clicks
# (xdotool). Preferences also uses the local video service and its proxy and
# the real keyring; Video Info decodes its picture with the real decoder
# module, which the player loads from its own folder: the test runs from a
# folder of its own with a link to the module.
zorvan_add_qtest(NAME test_settings_dialog
  SOURCES test_settings_dialog.cpp
  LIBS player_ui test_support
  LABELS gui dbus
  KEYRING
  TIMEOUT 300
  ENVIRONMENT ZORVAN_AUDIO_SINK=null)
zorvan_add_qtest(NAME test_video_properties_dialog
  SOURCES test_video_properties_dialog.cpp
  LIBS player_ui test_support
  LABELS gui
  TIMEOUT 300
  ENVIRONMENT ZORVAN_AUDIO_SINK=null)
foreach(dialog_test test_settings_dialog test_video_properties_dialog)
  zorvan_test_beside_decoder_module(${dialog_test} ${dialog_test}_dir)
endforeach()
